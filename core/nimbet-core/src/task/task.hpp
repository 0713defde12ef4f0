// Lazy coroutine tasks, and `spawn` to run them on an executor.
//
// Nothing runs until a task is awaited or spawned. Destroying a suspended task destroys the chain it
// awaits down to the leaf operation, which cancels itself; the destructors of the frame's locals
// run and no later step runs. Tasks never throw: an escaping exception terminates.
//
// Awaiting a task and returning from one pass control to the next frame through a trampoline: the
// frame that suspends names its successor and returns, and the trampoline that resumed it resumes
// the successor. So a loop of awaits that each finish at once runs in constant stack, whether or
// not the compiler turns resumptions into jumps.
//
//   JoinHandle h = spawn(ex, fetch_page(core, 2));               // a task
//   spawn(ex, [core, id]() -> Task<void> { co_await ...; });     // a coroutine lambda, not called
//   spawn_then(ex, count_unread(core), [](int n) { show(n); });  // the result, as the last step
//
// Coroutine lambdas: the frame of a coroutine lambda holds a pointer to the lambda object, not its
// captures. `spawn(ex, [x]() -> Task<void> {...}())` calls a temporary lambda whose captures die at
// the end of the statement while the task still reads them. Hand the lambda itself to `spawn` (or
// `spawn_then`, `TaskScope::spawn`), which keeps it alive in the frame until the task ends; or take
// `this auto` by value, which copies the lambda into the frame; or pass the state as parameters.
//
// Threads: `Task`, `JoinHandle`, `OwnedTask` and `TaskScope` belong to the executor's thread: make,
// cancel and drop them there only. `Executor::post`, `Completer` and `Waker::wake` may be used from
// any thread.
#pragma once

#include <cassert>
#include <concepts>
#include <coroutine>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "task/executor.hpp"

namespace nimbet {

template <class T = void>
class Task;

namespace detail {

// One spawned task: the top frame, its executor and whether it is running right now.
struct RootState : std::enable_shared_from_this<RootState> {
  Executor* executor = nullptr;
  std::coroutine_handle<> frame;
  std::shared_ptr<RootState> keep_alive;  // the task owns itself until it ends or is cancelled
  int running = 0;
  bool finished = false;
  bool cancel_requested = false;

  void destroy_frame() {
    auto self = std::move(keep_alive);  // keeps *this alive until the end of this call
    if (frame) {
      auto f = std::exchange(frame, {});
      f.destroy();
    }
  }
  void track() { executor->track(shared_from_this()); }
};

inline thread_local RootState* tl_current_root = nullptr;

inline std::shared_ptr<RootState> current_root() {
  assert(tl_current_root && "awaited outside a spawned task");
  return tl_current_root->shared_from_this();
}

// The frame that the frame suspending right now hands control to; taken by the trampoline that
// resumed it.
inline thread_local std::coroutine_handle<> tl_successor;

// Called from an `await_suspend` that suspends its frame: `h` runs next, resumed by the trampoline.
inline void hand_on(std::coroutine_handle<> h) noexcept {
  assert(!tl_successor && "one successor per suspension");
  tl_successor = h;
}

// The trampoline: resumes `h`, then each successor it hands on to, one after the other from here,
// until a frame suspends without one.
inline void run_from(std::coroutine_handle<> h) {
  assert(!tl_successor && "a trampoline starts between suspensions");
  for (;;) {
    h.resume();
    if (!tl_successor) return;
    h = std::exchange(tl_successor, {});
  }
}

// Resumes `h` as a step of `root`; finishes or cancels the root afterwards when asked meanwhile.
inline void resume_in(const std::shared_ptr<RootState>& root, std::coroutine_handle<> h) {
  RootState* saved = tl_current_root;
  tl_current_root = root.get();
  ++root->running;
  run_from(h);
  --root->running;
  tl_current_root = saved;
  if (root->running == 0 && (root->finished || root->cancel_requested)) root->destroy_frame();
}

// Posts the resumption of `h` to the root's executor; the job does nothing when `alive()` is false
// by then (the awaiting frame was destroyed).
template <class Alive>
void post_resume(std::shared_ptr<RootState> root, std::coroutine_handle<> h, Alive alive) {
  Executor* ex = root->executor;
  ex->post([root = std::move(root), h, alive = std::move(alive)]() mutable {
    if (!alive()) return;
    resume_in(root, h);
  });
}

struct PromiseBase {
  std::coroutine_handle<> continuation;
  RootState* root = nullptr;  // set only for the top frame of a spawned task

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      if (p.continuation) {
        hand_on(p.continuation);
        return;
      }
      if (p.root) p.root->finished = true;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  [[noreturn]] void unhandled_exception() noexcept { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U = T>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using handle_type = std::coroutine_handle<promise_type>;
  using value_type = T;

  Task() = default;
  explicit Task(handle_type h) noexcept : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }
  void reset() noexcept {
    if (h_) std::exchange(h_, {}).destroy();
  }
  handle_type release() noexcept { return std::exchange(h_, {}); }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> parent) noexcept {
    h_.promise().continuation = parent;
    detail::hand_on(h_);
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*h_.promise().value);
  }

 private:
  handle_type h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Handle of a spawned task. Dropping it detaches the task, which runs on.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::RootState> st) : st_(std::move(st)) {}

  // True once the task returned or was cancelled.
  bool is_finished() const { return !st_ || st_->finished || !st_->frame; }
  // Destroys the task at its current suspension point. Called while the task itself runs (from
  // inside it), the destruction happens as soon as its current step returns.
  void cancel() {
    if (is_finished()) return;
    if (st_->running > 0) {
      st_->cancel_requested = true;
      return;
    }
    st_->destroy_frame();
  }

 private:
  std::shared_ptr<detail::RootState> st_;
};

namespace detail {
template <class T>
Task<void> discard_result(Task<T> t) {
  (void)co_await std::move(t);
}
}  // namespace detail

namespace detail {
template <class X>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};
}  // namespace detail

// A callable taking no arguments that returns a task: typically a coroutine lambda.
template <class F>
concept TaskFactory = std::invocable<F&> && detail::IsTask<std::invoke_result_t<F&>>::value;

// Starts `task` on `ex`: its first step is posted, never run inline.
template <class T>
JoinHandle spawn(Executor& ex, Task<T> task) {
  if constexpr (!std::is_void_v<T>) {
    return spawn(ex, detail::discard_result(std::move(task)));
  } else {
    auto st = std::make_shared<detail::RootState>();
    st->executor = &ex;
    auto h = task.release();
    h.promise().root = st.get();
    st->frame = h;
    st->keep_alive = st;
    st->track();
    ex.post([st] {
      if (!st->frame || st->cancel_requested) return;
      detail::resume_in(st, st->frame);
    });
    return JoinHandle(st);
  }
}

namespace detail {
// Calls `f` and awaits its task; `f`, a parameter of this frame, lives until that task ends.
template <class F>
std::invoke_result_t<F&> call_owned(F f) {
  co_return co_await std::invoke(f);
}

template <class T>
Task<T> to_task(Task<T> task) {
  return task;
}
template <TaskFactory F>
auto to_task(F f) {
  return call_owned(std::move(f));
}

template <class T, class Done>
Task<void> then(Task<T> task, Done done) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    std::invoke(done);
  } else {
    std::invoke(done, co_await std::move(task));
  }
}
}  // namespace detail

// Starts the task `f()` on `ex`, keeping the callable `f` alive in the frame until the task ends.
template <TaskFactory F>
JoinHandle spawn(Executor& ex, F f) {
  return spawn(ex, detail::call_owned(std::move(f)));
}

// Starts `work` (a task or a `TaskFactory`) on `ex` and hands its result to `done(result)` (or to
// `done()` for a task without one), run on `ex` as the task's last step. A cancelled task never
// calls `done`.
template <class Work, class Done>
JoinHandle spawn_then(Executor& ex, Work work, Done done) {
  return spawn(ex, detail::then(detail::to_task(std::move(work)), std::move(done)));
}

}  // namespace nimbet
