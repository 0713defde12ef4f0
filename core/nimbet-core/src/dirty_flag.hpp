// `DirtyFlag`: the wake-up of one long-running driver, a flag that says "look again" with the waker
// that resumes the driver when the flag is set.
//
//   DirtyFlag dirty;
//   dirty.mark();                                  // any thread: set the flag, wake the driver
//   co_await dirty.wait();                         // the driver: until the flag is set, taking it
//   co_await dirty.wait_for_work([&] { return queue_not_empty(); });
#pragma once

#include <atomic>

#include "task/task.hpp"
#include "task/waker.hpp"

namespace nimbet {

class DirtyFlag {
 public:
  DirtyFlag() = default;
  DirtyFlag(const DirtyFlag&) = delete;
  DirtyFlag& operator=(const DirtyFlag&) = delete;

  // Sets the flag, then wakes the waiting driver.
  void mark() {
    flag_.store(true);
    waker_.wake();
  }
  // Clears the flag; true when it was set.
  bool take() { return flag_.exchange(false); }
  bool is_set() const { return flag_.load(); }
  const Waker& waker() const { return waker_; }

  // Waits until the flag is set, and takes it.
  Task<void> wait() {
    return wait_until([this] { return take(); }, waker_);
  }

  // Takes the flag and returns once `ready()` holds, re-testing after every mark. The flag is clear
  // when it returns: a mark that came before the test is covered by it.
  template <class Ready>
  Task<void> wait_for_work(Ready ready) {
    for (;;) {
      take();
      if (ready()) co_return;
      co_await wait_until([&] { return take() || ready(); }, waker_);
    }
  }

 private:
  std::atomic<bool> flag_{false};
  Waker waker_;
};

}  // namespace nimbet
