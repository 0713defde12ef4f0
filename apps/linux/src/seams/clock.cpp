// The system's clocks behind `Clock` and `WallClock`.
#include "seams/clock.hpp"

#include <time.h>

namespace nimbet::seams {

namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

ClockDuration read(clockid_t id) {
  timespec ts{};
  // A clock that cannot be read counts as zero, and a negative second count is turned away before
  // the unsigned cast would make it huge.
  if (clock_gettime(id, &ts) != 0 || ts.tv_sec < 0) return {};
  return {static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace

ClockDuration saturating_sub(ClockDuration a, ClockDuration b) {
  if (a <= b) return {};
  if (a.nanos >= b.nanos) return {a.secs - b.secs, a.nanos - b.nanos};
  // Borrows one second: 5 s 200 ns less 3 s 700 ns gives 1 s 999,999,500 ns. The sum stays below
  // 2,000,000,000, which fits 32 bits.
  return {a.secs - b.secs - 1, a.nanos + kNanosPerSecond - b.nanos};
}

ClockReading SystemClock::now() const { return {read(CLOCK_MONOTONIC), read(CLOCK_BOOTTIME)}; }

DateTime SystemClock::now_local() const { return local_or_epoch(g_date_time_new_now_local()); }

DateTime local_or_epoch(GDateTime* local) {
  if (local) return DateTime(local);
  return DateTime(g_date_time_new_from_unix_utc(0));
}

}  // namespace nimbet::seams
