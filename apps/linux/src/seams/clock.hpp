// Clock readings of the shell: the monotonic and boot-time clocks (which tell a suspend apart from a
// busy main loop) and the local date-time. `SystemClock` serves both interfaces; tests substitute
// their own clocks.
#pragma once

#include <glib.h>

#include <compare>
#include <cstdint>
#include <memory>

namespace nimbet::seams {

// A non-negative duration in whole seconds and nanoseconds (below 1,000,000,000).
struct ClockDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr ClockDuration seconds(std::uint64_t s) { return {s, 0}; }
  auto operator<=>(const ClockDuration&) const = default;
};

// `a - b`, or zero when that would be negative.
ClockDuration saturating_sub(ClockDuration a, ClockDuration b);

// One reading of both clocks: CLOCK_MONOTONIC stops during a suspend, CLOCK_BOOTTIME does not.
struct ClockReading {
  ClockDuration monotonic;
  ClockDuration boot;
  bool operator==(const ClockReading&) const = default;
};

// An owned GDateTime.
struct DateTimeUnref {
  void operator()(GDateTime* t) const { g_date_time_unref(t); }
};
using DateTime = std::unique_ptr<GDateTime, DateTimeUnref>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading now() const = 0;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  // The local date-time; never null.
  virtual DateTime now_local() const = 0;
};

class SystemClock final : public Clock, public WallClock {
 public:
  ClockReading now() const override;
  DateTime now_local() const override;
};

// `local` when GLib gave one, else the Unix epoch (in UTC).
DateTime local_or_epoch(GDateTime* local);

}  // namespace nimbet::seams
