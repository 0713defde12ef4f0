// The process-wide run time: its worker threads and its one slot.
#include "runtime.hpp"

#include <algorithm>
#include <mutex>

namespace nimbet::transport {

std::expected<void, std::string> Runtime::start(std::size_t count) {
  try {
    contexts_.reserve(count);
    work_.reserve(count);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // One thread runs each context.
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      work_.push_back(asio::make_work_guard(*contexts_.back()));
    }
    for (std::size_t i = 0; i < count; ++i) {
      workers_.emplace_back([io = contexts_[i].get()] {
        // A handler that throws must not end the worker; operations catch their own failures.
        for (;;) {
          try {
            io->run();
            return;
          } catch (...) {
          }
        }
      });
    }
  } catch (const std::exception& e) {
    stop_and_join();
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void Runtime::stop_and_join() {
  for (auto& w : work_) w.reset();
  for (auto& io : contexts_) io->stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
}

std::expected<std::shared_ptr<Runtime>, std::string> shared_runtime() {
  // Never destroyed: the run time lives until the process exits, and tasks still on it simply end
  // with the process.
  static std::mutex* mutex = new std::mutex;
  static std::shared_ptr<Runtime>* slot = new std::shared_ptr<Runtime>;
  std::lock_guard lock(*mutex);
  if (*slot) return *slot;
  std::shared_ptr<Runtime> rt;
  try {
    rt.reset(new Runtime());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  std::size_t count = std::max(1u, std::thread::hardware_concurrency());
  if (auto started = rt->start(count); !started) return std::unexpected(started.error());
  *slot = rt;
  return rt;
}

namespace detail {
std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}
}  // namespace detail

}  // namespace nimbet::transport
