// The main window's link to the running application: the port and browser it keeps, the revive
// handler on "notify::is-active", the requested-sync task and the pages opened over the window.
#include "ui/window/app_link.hpp"

#include <format>
#include <string>
#include <utility>

#include "build_config.h"
#include "glib/ref.hpp"
#include "nimbet/sync.hpp"
#include "seams/browser.hpp"
#include "ui/links.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {
namespace {

// The core is taken by value so that the coroutine frame owns it; a reference could dangle once
// `request_sync` has returned. A failed pass ends in the log and is not reported to the window.
Task<void> requested_sync(std::shared_ptr<Nimbet> core) {
  auto outcome = co_await sync_pass(std::move(core));
  if (!outcome) {
    g_message("%s",
          std::format("the requested sync did not finish ({})", to_string(outcome.error())).c_str());
  }
}

}  // namespace

// A null port is accepted: `request_sync` and `present_help` test for it and then do nothing.
void set_port(NimbetWindow* self, std::shared_ptr<ports::WindowPort> port) { state(self).port = std::move(port); }

void set_browser(NimbetWindow* self, std::shared_ptr<seams::Browser> browser) {
  state(self).browser = std::move(browser);
}

const std::shared_ptr<seams::Browser>& browser_of(NimbetWindow* self) { return state(self).browser; }

void set_unavailable_detail(NimbetWindow* self, std::string_view text) {
  // A string_view need not end in a null byte, which the label's setter relies on, hence the copy.
  gtk_label_set_text(children(self).unavailable_detail, std::string(text).c_str());
}

void connect_active_changed(NimbetWindow* self, std::function<void()> on_active) {
  glib::connect<GtkWindow, GParamSpec*>(GTK_WINDOW(self), "notify::is-active",
                                        [on_active = std::move(on_active)](GtkWindow* w, GParamSpec*) {
                                          // The property notifies on losing activity as well as on
                                          // gaining it; only the gain is passed on.
                                          if (gtk_window_is_active(w)) on_active();
                                        });
}

// Both functions are only stored here. `show_alerting` calls `entry_changed` while an about dialog
// is open, and leaves it out if it is empty.
void set_about_dialog(NimbetWindow* self, std::function<AdwDialog*(bool desktop_entry)> make,
                      std::function<void(AdwDialog* about, bool desktop_entry)> entry_changed) {
  state(self).make_about = std::move(make);
  state(self).about_entry_changed = std::move(entry_changed);
}

void set_preferences_dialog(NimbetWindow* self, std::function<AdwDialog*()> make,
                            std::function<void(AdwDialog* preferences)> reload) {
  state(self).make_preferences = std::move(make);
  state(self).reload_preferences = std::move(reload);
}

void on_session_applied(NimbetWindow* self, std::function<void(Surface)> told) {
  state(self).on_session_applied = std::move(told);
}

Surface current_surface(NimbetWindow* self) { return state(self).surface; }

void request_sync(NimbetWindow* self) {
  const auto& port = state(self).port;
  if (!port) return;
  // The task is given the port's core, not the window, so the pass does not depend on the window
  // staying open.
  spawn(port->executor(), requested_sync(port->core()));
}

// All parameters are values because the frame must own them across the suspension: the port in
// particular stays referenced while its browser works on the request.
Task<void> open_page(std::shared_ptr<ports::WindowPort> port, std::string address, glib::Ref<GtkWindow> window,
                     GLogLevelFlags level, std::string failure) {
  auto opened = co_await port->browser()->open(std::move(address), std::move(window));
  // The text goes in as an argument of "%s", so a percent sign in the failure or the browser's
  // error is not read as a format directive.
  if (!opened) g_log(G_LOG_DOMAIN, level, "%s", std::format("{} ({})", failure, opened.error()).c_str());
}

void present_help(NimbetWindow* self) {
  const auto& port = state(self).port;
  // A port may come without a browser, and `open_page` dereferences both without a check of its
  // own.
  if (!port || !port->browser()) return;
  // `port` refers into the window state, which `set_port` can replace; passing it to `open_page`
  // makes the copy that the task keeps. The window is shared, not adopted, because this function
  // owns no reference to give away.
  spawn(port->executor(), open_page(port, ui::help_page_address(NIMBET_WEB_HOST),
                                  glib::Ref<GtkWindow>::share(GTK_WINDOW(self)), G_LOG_LEVEL_WARNING,
                                  "nothing opened the help page"));
}

}  // namespace nimbet::ui::window
