// Single-waiter wake-up cells and `wait_until`.
//
// Registering replaces the waiter; waking posts the registered waiter and empties the cell; waking
// an empty cell does nothing and stores no permit. `wait_until` registers with every cell before
// it tests its predicate, so a wake that lands between the two is not lost.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "task/task.hpp"

namespace nimbet {

namespace detail {
struct WaitState {
  std::mutex mutex;
  bool fired = false;
  std::atomic<bool> cancelled{false};
  std::coroutine_handle<> handle;
  std::shared_ptr<RootState> root;

  // Posts the waiter once; later calls do nothing. Before the waiter suspended, only the flag is
  // set and the waiting side runs on by itself.
  void fire(const std::shared_ptr<WaitState>& self) {
    std::shared_ptr<RootState> r;
    std::coroutine_handle<> h;
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
      if (cancelled.load() || !handle) return;
      r = root;
      h = handle;
    }
    post_resume(std::move(r), h, [self] { return !self->cancelled.load(); });
  }
};
}  // namespace detail

class Waker {
 public:
  Waker() : cell_(std::make_shared<Cell>()) {}
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Resumes the registered waiter (posted to its executor) and empties the cell.
  void wake() const {
    std::shared_ptr<detail::WaitState> w;
    {
      std::lock_guard lock(cell_->mutex);
      w = std::move(cell_->waiter);
    }
    if (w) w->fire(w);
  }
  bool has_waiter() const {
    std::lock_guard lock(cell_->mutex);
    return cell_->waiter && !cell_->waiter->cancelled.load();
  }

  // Internal: used by `wait_until`.
  void register_waiter(std::shared_ptr<detail::WaitState> w) const {
    std::lock_guard lock(cell_->mutex);
    cell_->waiter = std::move(w);
  }
  struct Cell {
    std::mutex mutex;
    std::shared_ptr<detail::WaitState> waiter;
  };
  std::weak_ptr<Cell> cell() const { return cell_; }

 private:
  std::shared_ptr<Cell> cell_;
};

namespace detail {

// Suspends until `state` fires. A destroyed awaiter forgets itself in every cell still holding it.
class WaitAwaiter {
 public:
  WaitAwaiter(std::shared_ptr<WaitState> st, std::vector<std::weak_ptr<Waker::Cell>> cells)
      : st_(std::move(st)), cells_(std::move(cells)) {}
  WaitAwaiter(WaitAwaiter&&) = default;
  ~WaitAwaiter() {
    if (!st_) return;
    st_->cancelled.store(true);
    for (auto& wc : cells_) {
      if (auto c = wc.lock()) {
        std::lock_guard lock(c->mutex);
        if (c->waiter == st_) c->waiter.reset();
      }
    }
  }
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    auto root = current_root();
    std::lock_guard lock(st_->mutex);
    if (st_->fired) return false;  // woken between the test and here: run on
    st_->handle = h;
    st_->root = std::move(root);
    return true;
  }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<WaitState> st_;
  std::vector<std::weak_ptr<Waker::Cell>> cells_;
};

}  // namespace detail

// Waits until `pred()` holds, re-testing after each wake of any of `wakers`.
template <class Pred>
Task<void> wait_until_any(Pred pred, std::vector<const Waker*> wakers) {
  for (;;) {
    auto st = std::make_shared<detail::WaitState>();
    std::vector<std::weak_ptr<Waker::Cell>> cells;
    cells.reserve(wakers.size());
    for (const Waker* w : wakers) {
      w->register_waiter(st);
      cells.push_back(w->cell());
    }
    detail::WaitAwaiter awaiter(st, std::move(cells));
    if (pred()) co_return;
    co_await awaiter;
  }
}

template <class Pred, class... W>
Task<void> wait_until(Pred pred, const W&... wakers) {
  return wait_until_any(std::move(pred), std::vector<const Waker*>{&wakers...});
}

// Suspends until the next wake of `waker` (no predicate).
inline Task<void> wait_for_wake(const Waker& waker) {
  auto st = std::make_shared<detail::WaitState>();
  waker.register_waiter(st);
  co_await detail::WaitAwaiter(st, {waker.cell()});
}

}  // namespace nimbet
