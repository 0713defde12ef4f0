// What an activation of the application does with the main window. The first activation builds
// the window (and, once the window and core start exist, starts the core and the shell's tasks);
// later activations only present it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace nimbet {

// Null when a window already existed (it was presented); else the new window, which the caller
// presents or not by the activation mode.
GtkWindow* activate_window(GtkApplication* app);
// Activates the application, then gives its active window when it is the main window.
GtkWindow* present_active_window(GtkApplication* app);
// The first of the application's windows, in list order, that is the main window; null for none.
GtkWindow* find_main_window(GtkApplication* app);
// The main window's quit flow: true when quitting may go ahead now.
bool confirm_quit(GtkWindow* window);
// Hands a notification id to the main window, which opens it.
void open_notification(GtkWindow* window, std::int64_t id);

}  // namespace nimbet
