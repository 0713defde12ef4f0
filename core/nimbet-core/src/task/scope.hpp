// Tasks owned by an object: `OwnedTask` cancels its task when destroyed or replaced, `TaskScope`
// cancels every task it holds when cancelled or destroyed. Work that is a widget's own (a fetch whose
// answer only it shows) is held this way and dropped in its dispose, so none of it runs on after it;
// work whose effect outlives the widget (a write, a sign-out, a link being opened) is the
// application's and is spawned on the executor alone.
//
//   struct Private { nimbet::TaskScope tasks; nimbet::OwnedTask load; };
//   priv->load = spawn(ex, load_page(core, 2));   // cancels the previous load
//   priv->tasks.spawn(ex, [core, id]() -> Task<void> { co_await ...; });
//   priv->tasks.spawn_then(ex, count_unread(core), [self](int n) { show(self, n); });
//   // dispose:  priv->tasks.cancel(); priv->load = {};
//
// Both belong to the executor's thread (see task.hpp).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "task/task.hpp"

namespace nimbet {

// A handle that cancels its task when destroyed, or when another task is assigned to it.
class OwnedTask {
 public:
  OwnedTask() = default;
  // Implicit, so that `owned = spawn(...)` reads as it does.
  OwnedTask(JoinHandle h) : h_(std::move(h)) {}
  OwnedTask(OwnedTask&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  OwnedTask& operator=(OwnedTask&& o) noexcept {
    if (this != &o) {
      cancel();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
  ~OwnedTask() { cancel(); }

  bool is_finished() const { return h_.is_finished(); }
  void cancel() { std::exchange(h_, {}).cancel(); }

 private:
  JoinHandle h_;
};

// Holds any number of tasks and cancels those still running when cancelled or destroyed.
class TaskScope {
 public:
  TaskScope() = default;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { cancel(); }

  void add(JoinHandle h) {
    std::erase_if(tasks_, [](const JoinHandle& t) { return t.is_finished(); });
    tasks_.push_back(std::move(h));
  }
  // `spawn(ex, work)` / `spawn_then(ex, work, done)` (task.hpp), held by this scope.
  template <class Work>
  void spawn(Executor& ex, Work work) {
    add(nimbet::spawn(ex, std::move(work)));
  }
  template <class Work, class Done>
  void spawn_then(Executor& ex, Work work, Done done) {
    add(nimbet::spawn_then(ex, std::move(work), std::move(done)));
  }

  // Tasks held that have not finished yet.
  std::size_t running() const {
    std::size_t n = 0;
    for (const auto& t : tasks_) n += t.is_finished() ? 0 : 1;
    return n;
  }
  // Cancels every task held; the scope can be used again afterwards. A task that cancels its own
  // scope ends when its current step returns.
  void cancel() {
    auto tasks = std::exchange(tasks_, {});
    for (auto& t : tasks) t.cancel();
  }

 private:
  std::vector<JoinHandle> tasks_;
};

}  // namespace nimbet
