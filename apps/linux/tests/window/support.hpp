// Shared pieces of the window's tests: the toolkit and application set-up, main-loop pumping, and
// widget look-ups.
#pragma once

#include <adwaita.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/window.hpp"

namespace nimbet::testing::window {

// gtk_init, adw_init and the test application (registered on the private bus).
void init_toolkit();
GtkApplication* application();

// Runs the default main context until nothing is pending (or a generous limit).
void pump();
// Runs the default main context until `done` holds or `timeout_ms` passed; returns `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000);

// A new main window of the test application, presented at the given default size.
NimbetWindow* new_window(int width = 1024, int height = 768);
// Destroys a window made by `new_window` and runs the loop until it is gone.
void destroy_window(NimbetWindow* window);

// The first descendant of `root` (itself included) of `type` for which `pred` holds.
GtkWidget* find_widget(GtkWidget* root, GType type, const std::function<bool(GtkWidget*)>& pred = {});
std::vector<GtkWidget*> find_all(GtkWidget* root, GType type);

// The enabled state of a window action.
bool enabled(NimbetWindow* window, const char* action);

}  // namespace nimbet::testing::window
