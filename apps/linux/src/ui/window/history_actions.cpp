// The tasks behind the history actions, and the clear-all confirmation.
#include "ui/window/history_actions.hpp"

#include <glib/gi18n-lib.h>

#include <format>
#include <string>
#include <utility>

#include "glib/ref.hpp"
#include "i18n.hpp"
#include "nimbet/history.hpp"
#include "task/oneshot.hpp"
#include "ui/window/banners.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {
namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;

// The text goes through "%s" so that a percent sign in the error is not read as a format
// directive.
void warn_refused(const NimbetError& error) {
  g_warning("%s",
        std::format("a notification write was refused ({})", to_string(error)).c_str());
}

// Logs the failure and, while the window exists, shows its toast.
void report(const WeakWindow& window, const NimbetError& error, InboxAction kind) {
  warn_refused(error);
  if (auto w = window.lock()) report_action_failure(w.get(), error, kind);
}

// Runs one write of the core on the port's executor and reports its failure as `kind`.
template <class Write>
void spawn_write(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port, InboxAction kind, Write write) {
  // The task owns the port until the write ends but holds the window weakly: closing the window
  // does not stop the write, it only leaves a failure without a toast.
  spawn(port->executor(), [port, window = WeakWindow(self), kind, write]() -> Task<void> {
    auto result = co_await write(port->core());
    if (!result) report(window, result.error(), kind);
  });
}

// The parameters are taken by value because the coroutine's frame must own them across its
// suspensions; references to the caller's variables would dangle.
Task<void> delete_each(std::shared_ptr<ports::WindowPort> port, WeakWindow window, std::vector<std::int64_t> ids) {
  // Every deletion is its own task on the main loop, so the requests go out together.
  std::vector<OneShotReceiver<NimbetResult<>>> receivers;
  for (std::int64_t id : ids) {
    OneShotSender<NimbetResult<>> sender;
    // The receiver is taken before the sender moves into the task below. Both vectors therefore
    // follow the order of the ids.
    receivers.push_back(sender.receiver());
    spawn(port->executor(), [port, id, sender = std::move(sender)]() mutable -> Task<void> {
      sender.send(co_await nimbet::delete_notification(port->core(), id));
    });
  }
  std::vector<std::optional<NimbetResult<>>> results;
  for (auto& r : receivers) {
    // Waiting in order does not hold back the other deletions, which are already spawned. A sender
    // dropped without sending gives an empty value here, kept as nullopt.
    auto got = co_await r.receive();
    results.push_back(got ? std::optional(std::move(*got)) : std::nullopt);
  }
  // One toast stands for the whole batch: if ids 5, 7 and 9 are deleted and 7 and 9 fail, only the
  // error of 7 is reported.
  if (auto error = first_error(results)) report(window, *error, InboxAction::Delete);
}

}  // namespace

// Two layers are checked: the optional says whether a result came at all, the result inside
// whether the write succeeded. For {nullopt, success, error A, error B} this returns error A.
std::optional<NimbetError> first_error(const std::vector<std::optional<NimbetResult<>>>& results) {
  for (const auto& r : results) {
    if (r && !*r) return r->error();
  }
  return std::nullopt;
}

void delete_notification(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port) {
  const auto& selection = state(self).selection;
  if (selection.size() != 1 || !port) return;
  // The id is copied out of the state because the selection may have changed by the time the task
  // uses it.
  const std::int64_t id = selection.front();
  spawn_write(self, port, InboxAction::Delete, [id](std::shared_ptr<Nimbet> core) {
    return nimbet::delete_notification(std::move(core), id);
  });
}

void delete_selection(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port) {
  // A copy, since clearing the selection below would otherwise take away the ids still to be
  // deleted.
  std::vector<std::int64_t> ids = state(self).selection;
  if (ids.empty()) return;
  // Happens before the port is checked, so the selection is cleared even when nothing can be
  // deleted.
  set_selection(self, {});
  if (!port) return;
  spawn(port->executor(), delete_each(port, WeakWindow(self), std::move(ids)));
}

// The inner coroutine reduces the core's answer to success or error, the form in which spawn_write
// checks it; any value that comes with a success is dropped.
void mark_all_read(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port) {
  if (!port) return;
  spawn_write(self, port, InboxAction::MarkAllRead, [](std::shared_ptr<Nimbet> core) -> Task<NimbetResult<>> {
    auto result = co_await nimbet::mark_all_read(std::move(core));
    if (!result) co_return std::unexpected(result.error());
    co_return NimbetResult<>{};
  });
}

// Deletes without asking; the question belongs to confirm_clear_all. The port is null when it went
// away while that dialog was open, and then nothing happens.
void clear_all(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port) {
  if (!port) return;
  spawn_write(self, port, InboxAction::ClearAll, [](std::shared_ptr<Nimbet> core) -> Task<NimbetResult<>> {
    auto result = co_await nimbet::delete_all_notifications(std::move(core));
    if (!result) co_return std::unexpected(result.error());
    co_return NimbetResult<>{};
  });
}

void confirm_clear_all(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port) {
  const auto& page = state(self).page_totals;
  // Without a cached page the count is 0. The number only words the question: clear_all deletes
  // everything, not just this many.
  const std::int64_t count = page ? page->inbox_total : 0;
  const std::string body =
      i18n::plural("inbox_clear_all_confirm_body", "inbox_clear_all_confirm_body_plural", count);
  auto* dialog = ADW_ALERT_DIALOG(adw_alert_dialog_new(_("inbox_clear_all_confirm_title"), body.c_str()));
  adw_alert_dialog_add_response(dialog, "cancel", _("dialog_cancel"));
  adw_alert_dialog_add_response(dialog, "clear", _("inbox_clear_all_confirm_button"));
  adw_alert_dialog_set_response_appearance(dialog, "clear", ADW_RESPONSE_DESTRUCTIVE);
  // Cancel is both the default and the close response, so neither Enter nor Escape can clear the
  // inbox by accident.
  adw_alert_dialog_set_default_response(dialog, "cancel");
  adw_alert_dialog_set_close_response(dialog, "cancel");
  struct Data {
    WeakWindow window;
    std::weak_ptr<ports::WindowPort> port;
  };
  // The dialog may stay open for long, so the handler's data holds window and port weakly. The
  // closure owns the data and deletes it when the handler is disconnected or the dialog is
  // destroyed.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](AdwAlertDialog*, const char* response, gpointer user) {
        auto* d = static_cast<Data*>(user);
        if (std::string_view(response ? response : "") != "clear") return;
        if (auto w = d->window.lock()) clear_all(w.get(), d->port.lock());
      }),
      new Data{WeakWindow(self), port}, +[](gpointer d, GClosure*) { delete static_cast<Data*>(d); },
      GConnectFlags{});
  adw_dialog_present(ADW_DIALOG(dialog), GTK_WIDGET(self));
}

}  // namespace nimbet::ui::window
