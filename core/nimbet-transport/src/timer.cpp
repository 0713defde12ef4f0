// The timer on the shared run time.
#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime.hpp"
#include "runtime_timer.hpp"

namespace nimbet::transport {

namespace {

// Longer sleeps are cut to about 139 years, which keeps the deadline inside the clock's range.
constexpr std::uint64_t longest_sleep_ms = std::uint64_t{1} << 42;

asio::awaitable<void> sleep_task(std::uint64_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, longest_sleep_ms))));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::expected<std::shared_ptr<RuntimeTimer>, StartError> RuntimeTimer::create() {
  auto runtime = shared_runtime();
  if (!runtime) return std::unexpected(StartError{StartError::Object::Timer, runtime.error()});
  return std::make_shared<RuntimeTimer>(std::move(*runtime));
}

Task<void> RuntimeTimer::sleep(std::uint64_t ms) {
  auto runtime = runtime_;
  // A failed sleep task counts as a sleep that is done.
  (void)co_await spawn_and_wait(runtime, runtime->make_strand(), sleep_task(ms));
}

}  // namespace nimbet::transport
