// The core's timer platform interface.
#pragma once

#include <cstdint>

#include "task/task.hpp"

namespace nimbet {

class Timer {
 public:
  virtual ~Timer() = default;
  // Completes after at least `ms` milliseconds; destroying it first cancels the sleep.
  virtual Task<void> sleep(std::uint64_t ms) = 0;
};

}  // namespace nimbet
