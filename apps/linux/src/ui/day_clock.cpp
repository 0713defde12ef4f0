// The day clock from a local date-time, with the fallbacks of GDateTime arithmetic.
#include "ui/day_clock.hpp"

#include <cstring>

namespace nimbet::ui {
namespace {

struct DateTimeUnref {
  void operator()(GDateTime* t) const {
    if (t) g_date_time_unref(t);
  }
};
using DateTime = std::unique_ptr<GDateTime, DateTimeUnref>;

// Whole seconds since the Unix epoch; the date-time's microseconds are dropped.
TimePoint instant(GDateTime* t) { return TimePoint{g_date_time_to_unix(t), 0}; }

}  // namespace

// The added reference belongs to the result, so the caller keeps its own; a null zone gives an
// empty-testing pointer.
TimeZone share_zone(GTimeZone* zone) { return adopt_zone(zone ? g_time_zone_ref(zone) : nullptr); }

TimeZone adopt_zone(GTimeZone* zone) {
  // A shared_ptr built from a null pointer and a deleter still runs the deleter, hence the test.
  return TimeZone(zone, [](GTimeZone* z) {
    if (z) g_time_zone_unref(z);
  });
}

DayClock day_clock_at(GDateTime* now, bool h24) {
  GTimeZone* zone = g_date_time_get_timezone(now);
  DateTime midnight(g_date_time_new(zone, g_date_time_get_year(now), g_date_time_get_month(now),
                                    g_date_time_get_day_of_month(now), 0, 0, 0));
  if (!midnight) {
    // For 14:35:20.5 this takes off 14 hours, 35 minutes and 20 seconds; the half second left over
    // disappears in instant().
    midnight.reset(g_date_time_add_full(now, 0, 0, 0, -g_date_time_get_hour(now),
        -g_date_time_get_minute(now),
                                        -static_cast<gdouble>(g_date_time_get_second(now))));
  }
  // As a last resort the day starts at now itself, with a reference for midnight to release.
  if (!midnight) midnight.reset(g_date_time_ref(now));
  // These are calendar days, not 24-hour steps, so a daylight saving change does not move the
  // boundary off midnight.
  DateTime yesterday(g_date_time_add_days(midnight.get(), -1));
  DateTime tomorrow(g_date_time_add_days(midnight.get(), 1));
  DayClock clock;
  clock.now = instant(now);
  clock.tomorrow = instant(tomorrow ? tomorrow.get() : midnight.get());
  clock.today = instant(midnight.get());
  clock.yesterday = instant(yesterday ? yesterday.get() : midnight.get());
  clock.zone = share_zone(zone);
  clock.h24 = h24;
  return clock;
}

bool renders_alike(const DayClock& a, const DayClock& b) {
  if (a.today != b.today || a.yesterday != b.yesterday || a.h24 != b.h24) return false;
  // Two missing zones count as alike, one missing zone does not.
  if (!a.zone || !b.zone) return a.zone == b.zone;
  const char* ia = g_time_zone_get_identifier(a.zone.get());
  const char* ib = g_time_zone_get_identifier(b.zone.get());
  return std::strcmp(ia ? ia : "", ib ? ib : "") == 0;
}

}  // namespace nimbet::ui
