// A shared one-shot result: one sender, any number of receivers. A sender destroyed without
// sending gives every receiver the distinct outcome `SenderDropped`.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "task/waker.hpp"

namespace nimbet {

struct SenderDropped {
  bool operator==(const SenderDropped&) const = default;
};

namespace detail {
// Shared by the sender and its receivers. It settles once, through either `value` or `dropped`,
// and never unsettles; the mutex guards the other three fields.
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool dropped = false;
  std::vector<std::shared_ptr<Waker>> waiters;

  bool settled() {
    std::lock_guard lock(mutex);
    return value.has_value() || dropped;
  }
  // Called after the state has settled. The list is swapped out so that no waker runs under the
  // lock.
  void wake_all() {
    std::vector<std::shared_ptr<Waker>> ws;
    {
      std::lock_guard lock(mutex);
      ws.swap(waiters);
    }
    for (auto& w : ws) w->wake();
  }
};
}  // namespace detail

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}

  bool ready() const { return s_->settled(); }
  // Waits for the value (a copy for each receiver) or for the sender to be dropped.
  Task<std::expected<T, SenderDropped>> receive() const { return receive_from(s_); }

 private:
  // Static, with the state passed by value: the frame keeps the state alive even if the receiver
  // is destroyed before the task runs.
  static Task<std::expected<T, SenderDropped>> receive_from(std::shared_ptr<detail::OneShotState<T>> s) {
    while (!s->settled()) {
      auto waker = std::make_shared<Waker>();
      {
        std::lock_guard lock(s->mutex);
        s->waiters.push_back(waker);
      }
      // A sender may settle between the loop's test and the push, and then its wake misses this
      // waker. Nothing hangs, because wait_until tests the predicate before it suspends, and the
      // state settles before wake_all.
      co_await wait_until([&] { return s->settled(); }, *waker);
    }
    std::lock_guard lock(s->mutex);
    if (s->value) co_return *s->value;
    co_return std::unexpected(SenderDropped{});
  }

  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotSender {
 public:
  OneShotSender() : s_(std::make_shared<detail::OneShotState<T>>()) {}
  OneShotSender(OneShotSender&&) = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      // Receivers of the old state get SenderDropped before this sender takes over the other one.
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  OneShotReceiver<T> receiver() const { return OneShotReceiver<T>(s_); }
  void send(T value) {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->value || s_->dropped) return;
      s_->value.emplace(std::move(value));
    }
    s_->wake_all();
    // Letting go of the state makes a later send, and the drop in the destructor, do nothing.
    s_.reset();
  }

 private:
  void drop() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->value) s_->dropped = true;
    }
    s_->wake_all();
    s_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

}  // namespace nimbet
