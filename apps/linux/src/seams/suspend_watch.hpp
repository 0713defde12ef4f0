// Tells a resume from suspend from a busy main loop: between two ticks the boot-time clock keeps
// counting through a suspend while the monotonic clock stops, so their advances differ by the time
// spent asleep.
#pragma once

#include <memory>

#include "seams/clock.hpp"

namespace nimbet::seams {

class SuspendWatch {
 public:
  static constexpr ClockDuration kThreshold = ClockDuration::seconds(5);

  // Takes the first reading now.
  explicit SuspendWatch(std::shared_ptr<const Clock> clock, ClockDuration threshold = kThreshold);

  // True when the boot-time clock advanced at least the threshold more than the monotonic clock since
  // the previous tick (or since construction). Each tick's reading is the base of the next.
  bool tick();

 private:
  std::shared_ptr<const Clock> clock_;
  ClockDuration threshold_;
  ClockReading last_;
};

}  // namespace nimbet::seams
