// Executors run the core's tasks. Every resumption after a wake or a completion is posted to the
// executor of the task, never run inline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nimbet {

using Job = std::move_only_function<void()>;

namespace detail {
struct RootState;
}

class Executor {
 public:
  virtual ~Executor() = default;
  // Queues a job. Safe to call from any thread; the job always runs later, on the executor's thread.
  virtual void post(Job job) = 0;

  // Destroys every task spawned on this executor that is still suspended. Used at shutdown so that
  // no frame outlives the objects it points to.
  void cancel_all();

 private:
  friend struct detail::RootState;
  void track(const std::shared_ptr<detail::RootState>& root);
  std::mutex roots_mutex_;
  std::vector<std::weak_ptr<detail::RootState>> roots_;
};

// A deterministic executor for tests: jobs run only when the test asks, in posting order.
class ManualExecutor final : public Executor {
 public:
  ManualExecutor() = default;
  ManualExecutor(const ManualExecutor&) = delete;
  ManualExecutor& operator=(const ManualExecutor&) = delete;
  ~ManualExecutor() override;

  void post(Job job) override;
  // Runs one queued job; false when the queue was empty.
  bool run_one();
  // Runs jobs (also those posted meanwhile) until the queue is empty; returns how many ran.
  std::size_t run_until_idle();
  // Waits up to `timeout` for a job posted from another thread, then runs it.
  bool wait_and_run_one(std::chrono::milliseconds timeout);
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> queue_;
};

}  // namespace nimbet
