/*
 * Runs sleeps on virtual time: sleep files a completer under its due time, and advance completes
 * the due ones, running the executor between them.
 */
#include "test_loop.hpp"

namespace nimbet::testing {

Task<void> VirtualTimer::sleep(std::uint64_t ms) {
  Completion<Unit> done;
  Key key;
  {
    std::lock_guard lock(mutex_);
    // Two sleeps of 100 ms armed at time 0 get {100, 0} and {100, 1}, so map order keeps ties in
    // arming order.
    key = {now_ + ms, seq_++};
    sleepers_.emplace(key, done.completer());
  }
  std::weak_ptr<int> alive = alive_;
  done.on_cancel([this, alive, key] {
    // The callback may outlive the timer, so this comes before any use of mutex_.
    if (alive.expired()) return;
    std::lock_guard lock(mutex_);
    sleepers_.erase(key);
  });
  co_await done;
}

std::uint64_t VirtualTimer::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t VirtualTimer::armed() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

std::vector<std::uint64_t> VirtualTimer::due_times() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> v;
  for (auto& [k, _] : sleepers_) v.push_back(k.first);
  return v;
}

void VirtualTimer::advance(std::uint64_t ms, ManualExecutor& ex) {
  std::uint64_t target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + ms;
  }
  for (;;) {
    ex.run_until_idle();
    Completer<Unit> c;
    {
      std::lock_guard lock(mutex_);
      auto it = sleepers_.begin();
      if (it == sleepers_.end() || it->first.first > target) break;
      now_ = it->first.first;
      c = it->second;
      sleepers_.erase(it);
    }
    // Completed outside the lock, since code resumed by it may call sleep, which locks mutex_.
    c.complete(Unit{});
  }
  {
    std::lock_guard lock(mutex_);
    now_ = target;
  }
  ex.run_until_idle();
}

}  // namespace nimbet::testing
