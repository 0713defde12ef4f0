// What the main window holds of the running application: its port once the core started, the browser
// (also when it did not), the unavailable surface's error text, the revive on becoming active, the
// requested sync of the refresh action, a page opened over the window (the help page, the download
// page) and how the dialogs are built.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "glib/ref.hpp"
#include "ports/window_port.hpp"
#include "task/task.hpp"
#include "ui/window.hpp"
#include "ui/window/enabling.hpp"

namespace nimbet::seams {
class Browser;
}

namespace nimbet::ui::window {

void set_port(NimbetWindow* self, std::shared_ptr<ports::WindowPort> port);
void set_browser(NimbetWindow* self, std::shared_ptr<seams::Browser> browser);
const std::shared_ptr<seams::Browser>& browser_of(NimbetWindow* self);

// The text of `unavailable_detail`.
void set_unavailable_detail(NimbetWindow* self, std::string_view text);

// Runs `on_active` each time the window becomes active; the handler holds the window weakly.
void connect_active_changed(NimbetWindow* self, std::function<void()> on_active);

// Runs `told` with the surface of every session view the window applies.
void on_session_applied(NimbetWindow* self, std::function<void(Surface)> told);
// How the about dialog is built and told that the desktop entry state changed.
void set_about_dialog(NimbetWindow* self, std::function<AdwDialog*(bool desktop_entry)> make,
                      std::function<void(AdwDialog* about, bool desktop_entry)> entry_changed);
// How the preferences dialog is built, and how an open one reloads its local rows before it is
// presented again.
void set_preferences_dialog(NimbetWindow* self, std::function<AdwDialog*()> make,
                            std::function<void(AdwDialog* preferences)> reload);
// The surface of the last applied session view.
Surface current_surface(NimbetWindow* self);

// The refresh action: with the port, spawns one sync pass; without, nothing.
void request_sync(NimbetWindow* self);

// Opens `address` through the port's browser over `window`, which stays until the browser has
// answered; a failure is only logged, at `level`, as "{failure} ({the browser's error})".
Task<void> open_page(std::shared_ptr<ports::WindowPort> port, std::string address, glib::Ref<GtkWindow> window,
                     GLogLevelFlags level, std::string failure);

}  // namespace nimbet::ui::window
