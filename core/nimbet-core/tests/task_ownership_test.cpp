// Tests of tasks owned by an object (`OwnedTask`, `TaskScope`), of results handed back on the
// executor (`spawn_then`) and of coroutine lambdas kept alive by `spawn`.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "task/completion.hpp"
#include "task/scope.hpp"
#include "task/task.hpp"
#include "task/waker.hpp"
#include "test_loop.hpp"

namespace nimbet {
namespace {

using testing::TestLoop;

// A task that waits for `waker` once, then records that it ended; `alive` goes with its frame.
Task<void> wait_once(const Waker& waker, std::shared_ptr<int> alive, int* ended) {
  co_await wait_for_wake(waker);
  alive.reset();
  ++*ended;
}

TEST(TaskOwnership, OwnedTaskCancelsWhenDroppedOrReplaced) {
  TestLoop loop;
  Waker waker;
  int ended = 0;
  auto a = std::make_shared<int>();
  auto b = std::make_shared<int>();
  std::weak_ptr<int> wa = a, wb = b;
  {
    OwnedTask owned = spawn(loop.executor, wait_once(waker, std::move(a), &ended));
    loop.run();
    owned = spawn(loop.executor, wait_once(waker, std::move(b), &ended));  // replaces: cancels the first
    EXPECT_TRUE(wa.expired());
    loop.run();
    OwnedTask moved = std::move(owned);  // moving hands the task over without cancelling it
    EXPECT_FALSE(wb.expired());
    EXPECT_FALSE(moved.is_finished());
  }
  EXPECT_TRUE(wb.expired());
  waker.wake();
  loop.run();
  EXPECT_EQ(ended, 0);
}

TEST(TaskOwnership, ScopeCancelsEveryTaskItHoldsAndCanBeUsedAgain) {
  TestLoop loop;
  Waker waker;
  int ended = 0;
  std::vector<std::weak_ptr<int>> frames;
  auto scope = std::make_unique<TaskScope>();
  for (int i = 0; i < 3; ++i) {
    auto alive = std::make_shared<int>();
    frames.push_back(alive);
    scope->spawn(loop.executor, wait_once(waker, std::move(alive), &ended));
  }
  scope->spawn(loop.executor, [&]() -> Task<void> {
    ++ended;  // finishes at once, and is forgotten by the next `add`
    co_return;
  });
  loop.run();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(scope->running(), 3u);

  scope->cancel();
  for (auto& f : frames) EXPECT_TRUE(f.expired());
  EXPECT_EQ(scope->running(), 0u);

  auto alive = std::make_shared<int>();
  std::weak_ptr<int> again = alive;
  scope->spawn(loop.executor, wait_once(waker, std::move(alive), &ended));
  loop.run();
  scope.reset();  // destroying the scope cancels too
  EXPECT_TRUE(again.expired());
  waker.wake();
  loop.run();
  EXPECT_EQ(ended, 1);
}

// A task's step may drop the scope that holds it (a widget disposed from one of its own tasks).
TEST(TaskOwnership, TaskDroppingItsOwnScopeEndsAfterItsStep) {
  TestLoop loop;
  auto scope = std::make_unique<TaskScope>();
  std::vector<std::string> trace;
  scope->spawn(loop.executor, [&]() -> Task<void> {
    scope.reset();
    trace.push_back("after reset");  // the current step runs to its next suspension
    Completion<int> never;
    co_await never;
    trace.push_back("resumed");
  });
  loop.run();
  EXPECT_EQ(scope, nullptr);
  EXPECT_EQ(trace, std::vector<std::string>{"after reset"});
}

TEST(TaskOwnership, SpawnThenHandsTheResultToTheCallbackOnTheExecutor) {
  TestLoop loop;
  std::vector<std::string> trace;
  Completer<int> completer;
  auto h = spawn_then(
      loop.executor,
      [&]() -> Task<int> {
        Completion<int> c;
        completer = c.completer();
        co_return co_await c + 1;
      },
      [&](int v) { trace.push_back("got " + std::to_string(v)); });
  EXPECT_TRUE(trace.empty());  // never inline
  loop.run();
  completer.complete(41);
  EXPECT_TRUE(trace.empty());  // posted, not run by the completer
  loop.run();
  EXPECT_EQ(trace, std::vector<std::string>{"got 42"});
  EXPECT_TRUE(h.is_finished());

  bool done = false;
  spawn_then(loop.executor, []() -> Task<void> { co_return; }, [&] { done = true; });
  loop.run();
  EXPECT_TRUE(done);
}

TEST(TaskOwnership, CancelledTaskNeverCallsItsCallback) {
  TestLoop loop;
  Completer<int> completer;
  bool called = false;
  {
    TaskScope scope;
    scope.spawn_then(
        loop.executor,
        [&]() -> Task<int> {
          Completion<int> c;  // owned by the awaiting frame, as every leaf is
          completer = c.completer();
          co_return co_await c;
        },
        [&](int) { called = true; });
    loop.run();
  }
  completer.complete(1);
  loop.run();
  EXPECT_FALSE(called);
  EXPECT_TRUE(completer.cancelled());
}

// The lambda handed to `spawn` lives in the frame: its captures are there after every suspension
// and go when the task ends.
TEST(TaskOwnership, SpawnKeepsTheCoroutineLambdaAlive) {
  TestLoop loop;
  Waker waker;
  std::string seen;
  auto text = std::make_shared<std::string>("still here");
  std::weak_ptr<std::string> captured = text;
  auto h = spawn(loop.executor, [text = std::move(text), &waker, &seen]() -> Task<void> {
    co_await wait_for_wake(waker);
    seen = *text;
  });
  loop.run();
  EXPECT_FALSE(captured.expired());
  waker.wake();
  loop.run();
  EXPECT_EQ(seen, "still here");
  EXPECT_TRUE(h.is_finished());
  EXPECT_TRUE(captured.expired());
}

}  // namespace
}  // namespace nimbet
