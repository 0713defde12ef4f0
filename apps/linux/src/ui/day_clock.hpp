// The window's local-day boundaries, time zone and clock format, from which the inbox rows and the
// detail pane render dates and times.
//
//   auto clock = day_clock_at(now_local, /*h24=*/true);
//   if (!renders_alike(shown, clock)) refresh();   // now and tomorrow do not count
#pragma once

#include <glib.h>

#include <memory>

#include "store/records.hpp"

namespace nimbet::ui {

// A shared reference to a GLib time zone.
using TimeZone = std::shared_ptr<GTimeZone>;
TimeZone share_zone(GTimeZone* zone);   // adds a reference
TimeZone adopt_zone(GTimeZone* zone);   // takes over the caller's reference

struct DayClock {
  TimePoint now;
  TimePoint tomorrow;   // start of tomorrow
  TimePoint today;      // start of today
  TimePoint yesterday;  // start of yesterday
  TimeZone zone;
  bool h24 = false;
};

// The day clock at a local date-time: midnight in its zone (or, when that cannot be built, the
// date-time minus its elapsed hours, minutes and seconds), one day either side of it.
DayClock day_clock_at(GDateTime* now, bool h24);

// Whether rows rendered with one clock read the same with the other: the starts of today and of
// yesterday, the zone's identifier and the 24-hour flag.
bool renders_alike(const DayClock& a, const DayClock& b);

}  // namespace nimbet::ui
