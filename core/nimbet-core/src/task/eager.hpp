// Children started at once inside the current task and owned by it: `Eager` (one child),
// `TaskSet` (many, results in completion order) and `when_all`. Destroying the owner destroys the
// children at their suspension points.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "task/task.hpp"
#include "task/waker.hpp"

namespace nimbet {

struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, Unit, T>;

namespace detail {
template <class T, class Sink>
Task<void> run_into(Task<T> task, Sink sink) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    sink(Unit{});
  } else {
    sink(co_await std::move(task));
  }
}

// Starts a child frame inline, on a trampoline of its own, until it first suspends for real; its
// later steps are resumed by its own leaves.
inline void start_inline(std::coroutine_handle<> h) {
  assert(tl_current_root && "children start inside a running task");
  run_from(h);
}
}  // namespace detail

// One child task started now and running on its own; the owner asks whether it is ready and waits
// on its waker.
template <class T>
class Eager {
 public:
  using Value = ValueOf<T>;
  explicit Eager(Task<T> task) : st_(std::make_shared<State>()) {
    runner_ = detail::run_into(std::move(task), [st = st_](Value v) {
      st->value.emplace(std::move(v));
      st->waker.wake();
    });
    auto h = runner_.release();
    runner_ = Task<void>(h);
    detail::start_inline(h);
  }
  Eager(Eager&&) = default;
  Eager& operator=(Eager&&) = default;

  bool ready() const { return st_->value.has_value(); }
  const Waker& waker() const { return st_->waker; }
  Value take() { return std::move(*std::exchange(st_->value, std::nullopt)); }
  // Waits for the child and returns its result.
  Task<Value> join() {
    co_await wait_until([this] { return ready(); }, waker());
    co_return take();
  }

 private:
  struct State {
    std::optional<Value> value;
    Waker waker;
  };
  std::shared_ptr<State> st_;
  Task<void> runner_;
};

// A set of child tasks owned by one frame; finished results are taken in completion order.
template <class T>
class TaskSet {
 public:
  using Value = ValueOf<T>;
  TaskSet() : st_(std::make_shared<State>()) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  void spawn(Task<T> task) {
    reap();
    auto& e = children_.emplace_back();
    e.done = std::make_shared<bool>(false);
    e.runner = detail::run_into(std::move(task), [st = st_, done = e.done](Value v) {
      *done = true;
      st->results.push_back(std::move(v));
      st->waker.wake();
    });
    auto h = e.runner.release();
    e.runner = Task<void>(h);
    detail::start_inline(h);
  }
  bool has_ready() const { return !st_->results.empty(); }
  Value take_next() {
    Value v = std::move(st_->results.front());
    st_->results.pop_front();
    reap();
    return v;
  }
  // Children still running (not counting results waiting to be taken).
  std::size_t running() const {
    std::size_t n = 0;
    for (auto& c : children_) n += *c.done ? 0 : 1;
    return n;
  }
  bool empty() const { return running() == 0 && !has_ready(); }
  const Waker& waker() const { return st_->waker; }
  void clear() {
    children_.clear();
    st_->results.clear();
  }

 private:
  void reap() {
    children_.remove_if([](const Child& c) { return *c.done; });
  }
  struct State {
    std::deque<Value> results;
    Waker waker;
  };
  struct Child {
    std::shared_ptr<bool> done;
    Task<void> runner;
  };
  std::shared_ptr<State> st_;
  std::list<Child> children_;
};

// Runs both tasks concurrently and returns both results.
template <class A, class B>
Task<std::pair<ValueOf<A>, ValueOf<B>>> when_all(Task<A> a, Task<B> b) {
  Eager<A> ea(std::move(a));
  Eager<B> eb(std::move(b));
  co_await wait_until([&] { return ea.ready() && eb.ready(); }, ea.waker(), eb.waker());
  co_return std::pair<ValueOf<A>, ValueOf<B>>(ea.take(), eb.take());
}

}  // namespace nimbet
