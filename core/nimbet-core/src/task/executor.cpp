/*
 * Tracks spawned tasks through weak references so that they can be destroyed together, and
 * implements a job queue drained by whichever thread calls the run methods. Posting appends under
 * a lock and signals waiters; running takes the front job and calls it unlocked.
 */
#include "task/executor.hpp"

#include "task/task.hpp"

namespace nimbet {

void Executor::track(const std::shared_ptr<detail::RootState>& root) {
  std::lock_guard lock(roots_mutex_);
  std::erase_if(roots_, [](const auto& w) { return w.expired(); });
  roots_.push_back(root);
}

void Executor::cancel_all() {
  std::vector<std::weak_ptr<detail::RootState>> roots;
  {
    std::lock_guard lock(roots_mutex_);
    // Taken out first, since destroying a frame runs destructors that may spawn, and so re-enter
    // track, which locks this mutex.
    roots.swap(roots_);
  }
  for (auto& w : roots) {
    if (auto r = w.lock()) {
      if (r->running == 0) r->destroy_frame();
    }
  }
}

ManualExecutor::~ManualExecutor() {
  cancel_all();
  // Jobs may hold the last references to frames; dropping them must not run them.
  std::deque<Job> q;
  {
    std::lock_guard lock(mutex_);
    q.swap(queue_);
  }
}

void ManualExecutor::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  posted_.notify_all();
}

bool ManualExecutor::run_one() {
  Job job;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    job = std::move(queue_.front());
    queue_.pop_front();
  }
  // Called with the mutex released, so a job may itself post.
  job();
  return true;
}

std::size_t ManualExecutor::run_until_idle() {
  std::size_t n = 0;
  while (run_one()) ++n;
  return n;
}

bool ManualExecutor::wait_and_run_one(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return false;
  }
  return run_one();
}

std::size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace nimbet
