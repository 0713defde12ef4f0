// Deterministic test loop: a manual executor and a virtual-time timer. Time moves only when the
// test says; due sleeps fire in due order (ties in order of arming); a destroyed sleep leaves the
// queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "task/completion.hpp"
#include "task/eager.hpp"
#include "task/executor.hpp"
#include "task/task.hpp"
#include "timer.hpp"

namespace nimbet::testing {

class VirtualTimer final : public Timer {
 public:
  Task<void> sleep(std::uint64_t ms) override;

  std::uint64_t now() const;
  // Number of sleeps armed and not yet fired or destroyed.
  std::size_t armed() const;
  // Due times of the armed sleeps, earliest first.
  std::vector<std::uint64_t> due_times() const;
  // Moves time forward by `ms`, firing every sleep that falls due and running the executor after
  // each one, so that sleeps armed meanwhile also fire when due within the window.
  void advance(std::uint64_t ms, ManualExecutor& ex);

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // due, arming order
  mutable std::mutex mutex_;
  std::uint64_t now_ = 0;
  std::uint64_t seq_ = 0;
  std::map<Key, Completer<Unit>> sleepers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class TestLoop {
 public:
  TestLoop() : timer(std::make_shared<VirtualTimer>()) {}
  ~TestLoop() { executor.cancel_all(); }

  ManualExecutor executor;
  std::shared_ptr<VirtualTimer> timer;

  std::size_t run() { return executor.run_until_idle(); }
  void advance(std::uint64_t ms) { timer->advance(ms, executor); }

  template <class T>
  JoinHandle spawn(Task<T> t) {
    return nimbet::spawn(executor, std::move(t));
  }

  // Spawns `t` and runs until idle; the result when the task finished by then.
  template <class T>
  std::optional<ValueOf<T>> run_task(Task<T> t) {
    auto out = std::make_shared<std::optional<ValueOf<T>>>();
    handles_.push_back(nimbet::spawn(executor, capture(std::move(t), out)));
    run();
    return std::move(*out);
  }

  // Spawns `t`; the returned slot fills when it finishes.
  template <class T>
  std::shared_ptr<std::optional<ValueOf<T>>> start(Task<T> t, JoinHandle* handle = nullptr) {
    auto out = std::make_shared<std::optional<ValueOf<T>>>();
    auto h = nimbet::spawn(executor, capture(std::move(t), out));
    if (handle) *handle = h;
    handles_.push_back(std::move(h));
    return out;
  }

 private:
  template <class T>
  static Task<void> capture(Task<T> t, std::shared_ptr<std::optional<ValueOf<T>>> out) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(t);
      out->emplace(Unit{});
    } else {
      out->emplace(co_await std::move(t));
    }
  }
  std::vector<JoinHandle> handles_;
};

}  // namespace nimbet::testing
