// Real key presses for the widget tests: xdotool sends them to a window's own X window, since other
// test programs may share the display and hold the input focus.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace nimbet::testing {

// Sends the keys (xdotool key names, blank-separated, such as "shift+Tab Escape") to `window`, then
// runs the default main context until they have arrived. False when xdotool could not send them.
[[nodiscard]] bool press_keys(GtkWidget* window, const std::string& names);

}  // namespace nimbet::testing
