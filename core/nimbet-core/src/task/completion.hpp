// The leaf of every asynchronous operation that completes elsewhere (another thread, a test
// double): a shared state with a cancelled flag. The awaiting side owns the `Completion`; the
// producing side holds a `Completer`. A completion that arrives after the awaiting frame was
// destroyed is dropped; destroying a pending `Completion` runs its cancel hook once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "task/task.hpp"

namespace nimbet {

namespace detail {
template <class T>
struct CompletionState {
  std::mutex mutex;
  std::optional<T> value;
  std::coroutine_handle<> waiter;
  std::shared_ptr<RootState> root;
  bool cancelled = false;
  std::move_only_function<void()> on_cancel;
};
}  // namespace detail

template <class T>
class Completer {
 public:
  Completer() = default;
  explicit Completer(std::shared_ptr<detail::CompletionState<T>> s) : s_(std::move(s)) {}

  // Delivers the result; only the first call counts. Safe from any thread.
  void complete(T value) const {
    if (!s_) return;
    std::shared_ptr<detail::RootState> root;
    std::coroutine_handle<> h;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->cancelled || s_->value) return;
      s_->value.emplace(std::move(value));
      if (!s_->waiter) return;
      root = s_->root;
      h = s_->waiter;
    }
    detail::post_resume(std::move(root), h, [s = s_] {
      std::lock_guard lock(s->mutex);
      return !s->cancelled;
    });
  }
  // True once the awaiting side gave up.
  bool cancelled() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->cancelled;
  }
  bool done() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->cancelled || s_->value.has_value();
  }

 private:
  std::shared_ptr<detail::CompletionState<T>> s_;
};

template <class T>
class [[nodiscard]] Completion {
 public:
  Completion() : s_(std::make_shared<detail::CompletionState<T>>()) {}
  Completion(Completion&& o) noexcept : s_(std::move(o.s_)) {}
  Completion& operator=(Completion&&) = delete;
  Completion(const Completion&) = delete;
  ~Completion() { cancel(); }

  Completer<T> completer() const { return Completer<T>(s_); }
  // Runs when the awaiting side drops this completion before a result arrived.
  void on_cancel(std::move_only_function<void()> f) {
    std::lock_guard lock(s_->mutex);
    s_->on_cancel = std::move(f);
  }

  bool await_ready() {
    std::lock_guard lock(s_->mutex);
    return s_->value.has_value();
  }
  bool await_suspend(std::coroutine_handle<> h) {
    auto root = detail::current_root();
    std::lock_guard lock(s_->mutex);
    if (s_->value) return false;
    s_->waiter = h;
    s_->root = std::move(root);
    return true;
  }
  T await_resume() {
    std::lock_guard lock(s_->mutex);
    return std::move(*s_->value);
  }

 private:
  void cancel() {
    if (!s_) return;
    std::move_only_function<void()> hook;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->cancelled) return;
      s_->cancelled = true;
      s_->waiter = {};
      s_->root.reset();
      if (!s_->value) hook = std::move(s_->on_cancel);
      s_->on_cancel = nullptr;
    }
    if (hook) hook();
  }
  std::shared_ptr<detail::CompletionState<T>> s_;
};

}  // namespace nimbet
