// The quit flow of the main window: the decision, the confirmation dialog and its answers, the
// close request and the application's quit action.
#include "ui/window/quit.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

#include "glib/ref.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {
namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;

// Window and port are weak because the answer may come after either has gone.
struct ResponseData {
  WeakWindow window;
  std::weak_ptr<ports::WindowPort> port;
  GtkCheckButton* remember;  // a child of the dialog, which outlives this handler
};

void on_response(AdwAlertDialog*, const char* response, gpointer user) {
  auto* d = static_cast<ResponseData*>(user);
  // A missing response id becomes the empty string, which quit_flags treats like cancel.
  const QuitFlags flags = quit_flags(response ? response : "", gtk_check_button_get_active(d->remember));
  auto window = d->window.lock();
  if (!window) return;
  auto port = d->port.lock();
  handle_quit_response(window.get(), flags, port.get());
}

}  // namespace

// A resident application survives the closing of its window, so only quitting can ask, and closing
// gives None. Otherwise `quitting` makes no difference and closing asks just as quitting does.
// Signed out or with the confirmation turned off, the result is None in both cases.
QuitDialog quit_decision(const ports::Residency& residency, bool confirm, bool quitting) {
  if (residency.resident()) {
    return residency.signed_in && quitting && confirm ? QuitDialog::Resident : QuitDialog::None;
  }
  return residency.signed_in && confirm ? QuitDialog::Leaving : QuitDialog::None;
}

// Any other id, "cancel" included, gives all flags false: a ticked box followed by cancel changes
// no setting.
QuitFlags quit_flags(std::string_view response, bool remember_active) {
  if (response == "settings") return {.remember = remember_active, .open_preferences = true};
  if (response == "quit") return {.remember = remember_active, .quit = true};
  return {};
}

void set_residency(NimbetWindow* self, std::shared_ptr<ports::Residency> residency) {
  state(self).residency = std::move(residency);
}

bool confirm_quit(NimbetWindow* self, bool quitting, const std::shared_ptr<ports::WindowPort>& port) {
  // A window that is not visible has nothing to show the dialog over, so the caller goes ahead
  // without a question.
  if (!gtk_widget_get_visible(GTK_WIDGET(self))) return true;
  const auto& residency = state(self).residency;
  // Without a port the confirmation choice cannot be read, and without the record the residency is
  // unknown; neither case blocks closing.
  if (!port || !residency) return true;
  const QuitDialog decision = quit_decision(*residency, port->confirm_before_quitting(), quitting);
  if (decision == QuitDialog::None) return true;

  auto* dialog = ADW_ALERT_DIALOG(adw_alert_dialog_new(
      _("quit_confirm_title"),
      decision == QuitDialog::Resident ? _("quit_confirm_staying_body") : _("quit_confirm_leaving_body")));
  auto* remember = GTK_CHECK_BUTTON(gtk_check_button_new_with_label(_("quit_confirm_remember")));
  adw_alert_dialog_set_extra_child(dialog, GTK_WIDGET(remember));
  adw_alert_dialog_add_response(dialog, "cancel", _("dialog_cancel"));
  // Only the leaving dialog offers the way to the preferences; the staying one has just cancel and
  // quit.
  if (decision == QuitDialog::Leaving) {
    adw_alert_dialog_add_response(dialog, "settings", _("shell_preferences"));
  }
  adw_alert_dialog_add_response(dialog, "quit", _("shell_quit"));
  adw_alert_dialog_set_response_appearance(dialog, "quit", ADW_RESPONSE_DESTRUCTIVE);
  adw_alert_dialog_set_default_response(dialog, "cancel");
  adw_alert_dialog_set_close_response(dialog, "cancel");
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new ResponseData{WeakWindow(self), port, remember},
                        +[](gpointer d, GClosure*) { delete static_cast<ResponseData*>(d); },
                        GConnectFlags{});
  // Presenting does not wait for the answer. The false below tells the caller to stop, and
  // on_response later carries out what the user chose.
  adw_dialog_present(ADW_DIALOG(dialog), GTK_WIDGET(self));
  return false;
}

// The order matters: the setting is stored before quitting ends the main loop. A null port skips
// only the setting, and the other flags still take effect.
void handle_quit_response(NimbetWindow* self, QuitFlags flags, ports::WindowPort* port) {
  if (flags.remember && port) port->set_confirm_before_quitting(false);
  if (flags.open_preferences) g_action_group_activate_action(G_ACTION_GROUP(self), "preferences", nullptr);
  if (flags.quit) {
    // A window that is not attached to an application gives null here, and nothing is quit.
    if (GtkApplication* application = gtk_window_get_application(GTK_WINDOW(self))) {
      g_application_quit(G_APPLICATION(application));
    }
  }
}

// Takes a function rather than a port, so the handler can be connected before there is a port and
// still find the current one at each close. An empty function counts as no port.
void connect_close_request(NimbetWindow* self, std::function<std::shared_ptr<ports::WindowPort>()> port) {
  auto on_close = [port = std::move(port)](GtkWindow* w) -> gboolean {
    const bool proceed = confirm_quit(NIMBET_WINDOW(w), false, port ? port() : nullptr);
    // Stopping the event keeps the window open under the dialog; propagating it lets GTK close the
    // window.
    return proceed ? GDK_EVENT_PROPAGATE : GDK_EVENT_STOP;
  };
  glib::connect<GtkWindow>(GTK_WINDOW(self), "close-request", std::move(on_close));
}

// Windows of other types in the application's list are passed over.
void quit_action(GtkApplication* application, const std::shared_ptr<ports::WindowPort>& port) {
  for (GList* l = gtk_application_get_windows(application); l; l = l->next) {
    if (NIMBET_IS_WINDOW(l->data)) {
      if (confirm_quit(NIMBET_WINDOW(l->data), true, port)) g_application_quit(G_APPLICATION(application));
      // Returns even when confirm_quit gave false: its dialog now decides, and going on to the
      // quit below would overrule it.
      return;
    }
  }
  g_application_quit(G_APPLICATION(application));
}

}  // namespace nimbet::ui::window
