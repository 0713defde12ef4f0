// What an activation of the application does with the main window. The first activation builds
// the window, starts the core and wires the shell's long-running tasks to it in their fixed order
// (or, when the core cannot start, shows why); later activations only present it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace nimbet::app {
struct App;
}

namespace nimbet {

// Starts the core: the App, or the text of why it could not start.
using CoreStarter = std::function<std::expected<std::shared_ptr<app::App>, std::string>()>;

// Null when a window already existed (it was presented); else the new window, which the caller
// presents or not by the activation mode. The first form starts the program's own core.
GtkWindow* activate_window(GtkApplication* app);
GtkWindow* activate_window(GtkApplication* app, const CoreStarter& start);
// Activates the application, then gives its active window when it is the main window.
GtkWindow* present_active_window(GtkApplication* app);
// The first of the application's windows, in list order, that is the main window; null for none.
GtkWindow* find_main_window(GtkApplication* app);
// The main window's quit flow: true when quitting may go ahead now.
bool confirm_quit(GtkWindow* window);
// Hands a notification id to the main window, which opens it.
void open_notification(GtkWindow* window, std::int64_t id);

}  // namespace nimbet
