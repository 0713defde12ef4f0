// `RuntimeTimer`: the core's `Timer` on the shared run time's timers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "start_error.hpp"
#include "timer.hpp"

namespace nimbet::transport {

class Runtime;

class RuntimeTimer final : public Timer {
 public:
  // The timer, or the run time's build error text.
  static std::expected<std::shared_ptr<RuntimeTimer>, StartError> create();

  explicit RuntimeTimer(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  // Completes once `ms` milliseconds have passed on the monotonic clock; it cannot fail. Destroying
  // it first cancels the sleep on the run time.
  Task<void> sleep(std::uint64_t ms) override;

 private:
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace nimbet::transport
