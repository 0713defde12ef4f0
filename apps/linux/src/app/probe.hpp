// The notification probe ("--probe-notification"): reports the desktop's notification services on
// standard output, posts one test notification with two buttons, withdraws it after 25 seconds and
// ends the program after 30.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

namespace nimbet::app {

// The "activate" handler of probe mode; returns at once, the application quits by itself.
void probe_notification(GApplication* app);

// Some("value") with the value quoted and escaped, or None.
std::string probe_render(std::optional<std::string_view> value);

}  // namespace nimbet::app
