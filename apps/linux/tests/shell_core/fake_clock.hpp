// A clock that the test moves by hand.
#pragma once

#include "seams/clock.hpp"

namespace nimbet::testing {

class FakeClock final : public seams::Clock {
 public:
  seams::ClockReading now() const override { return reading; }

  // Both clocks advance (the machine was awake).
  void run(std::uint64_t secs) {
    reading.monotonic.secs += secs;
    reading.boot.secs += secs;
  }
  // Only the boot-time clock advances (the machine slept).
  void sleep(std::uint64_t secs) { reading.boot.secs += secs; }

  seams::ClockReading reading{{1000, 0}, {5000, 0}};
};

}  // namespace nimbet::testing
