// The suspend detection by clock comparison.
#include "seams/suspend_watch.hpp"

namespace nimbet::seams {

// Remembers one clock reading and compares how far both clocks moved since: 30 s of boot time
// against 2 s of monotonic time leaves 28 s, over a threshold of 5 s. `clock_` is initialised
// before `last_`, which reads it.
SuspendWatch::SuspendWatch(std::shared_ptr<const Clock> clock, ClockDuration threshold)
    : clock_(std::move(clock)), threshold_(threshold), last_(clock_->now()) {}

bool SuspendWatch::tick() {
  ClockReading next = clock_->now();
  ClockDuration boot_advance = saturating_sub(next.boot, last_.boot);
  ClockDuration monotonic_advance = saturating_sub(next.monotonic, last_.monotonic);
  // Replaced whatever the answer is, so one suspend is not reported again by the next tick.
  last_ = next;
  return saturating_sub(boot_advance, monotonic_advance) >= threshold_;
}

}  // namespace nimbet::seams
