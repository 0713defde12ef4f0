// Text helpers of the notification texts that the panes show: white space collapsed, and a point in
// time in a zone by a GDateTime format.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "store/records.hpp"

namespace nimbet::ui::interim {

// Every run of Unicode White_Space becomes one U+0020; the ends are trimmed.
std::string collapse_whitespace(std::string_view text);

// The point in time (whole seconds) in the zone, formatted and trimmed; empty when a step fails.
std::string format_local_time(TimePoint time, GTimeZone* zone, const char* format);

}  // namespace nimbet::ui::interim
