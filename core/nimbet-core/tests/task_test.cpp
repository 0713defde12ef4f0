/*
 * Drives coroutine tasks and the things they await on a hand-stepped loop, and checks when they
 * start, suspend, resume and are destroyed. The usual path is to spawn or start a task, let `run`
 * carry it to its first suspension, then wake, complete, cancel or advance the virtual clock and
 * drain the loop again. Task bodies report back through locals captured by reference, so those
 * locals must outlive the frames that write to them. Sleeps are measured in virtual time; the last
 * two tests also bring in real threads, which complete a task from outside the loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "fixed_random.hpp"
#include "task/completion.hpp"
#include "task/eager.hpp"
#include "task/oneshot.hpp"
#include "task/select.hpp"
#include "task/task.hpp"
#include "task/waker.hpp"
#include "test_loop.hpp"

namespace nimbet {
namespace {

using testing::TestLoop;

// Records the destruction of a frame's local and how far a task got.
struct Trace {
  // Guards and task bodies append to the same list, so a comparison checks both which steps ran
  // and the order in which frames were torn down.
  std::vector<std::string> events;
  struct Guard {
    // Not owned: the Trace has to outlive the coroutine frame that holds the guard.
    Trace* t;
    std::string name;
    ~Guard() { t->events.push_back("drop " + name); }
  };
};

// A random source that always picks the given offsets (modulo the range).
using FixedRandom = testing::ListRandom;

// The inner task is a by-value parameter, so it lives in this coroutine's frame and is destroyed
// with it.
Task<int> add_one(Task<int> inner) { co_return co_await std::move(inner) + 1; }
Task<int> value(int v) { co_return v; }

TEST(TaskLibrary, LazyUntilSpawnedAndFirstStepIsPosted) {
  TestLoop loop;
  bool ran = false;
  // Taking the closure by value (`this auto`) copies it into the coroutine frame. The lambda
  // temporary dies at the end of this statement, before the body first runs, and a body reached
  // through it would read captures that no longer exist.
  auto t = [&](this auto) -> Task<void> {
    ran = true;
    co_return;
  }();
  EXPECT_FALSE(ran);
  auto h = loop.spawn(std::move(t));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(h.is_finished());
  loop.run();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(h.is_finished());
}

TEST(TaskLibrary, NestedTasksReturnValuesToTheirAwaiters) {
  TestLoop loop;
  // The value travels outwards through two awaiters: 40, then 41, then 42.
  auto r = loop.run_task(add_one(add_one(value(40))));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
}

TEST(TaskLibrary, LongAwaitChainsComplete) {
  TestLoop loop;
  // Each level awaits the next before adding 1, so 10000 suspended frames exist at once when n
  // reaches 0, and the result then climbs back through all of them.
  auto chain = [](auto& self, int n) -> Task<int> {
    if (n == 0) co_return 0;
    co_return co_await self(self, n - 1) + 1;
  };
  auto r = loop.run_task(chain(chain, 10000));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 10000);
}

// The address of the frame of its caller's callee: how deep the stack is where it is called.
[[gnu::noinline]] std::uintptr_t stack_mark() {
  // The function must not be inlined: it needs a stack frame of its own, whose address then
  // follows the depth of its caller.
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// A loop of awaits that each finish at once, as a loop serving queued messages runs: every turn
// resumes from the same depth of the stack, not from inside the turn before it.
TEST(TaskLibrary, AwaitsThatFinishAtOnceKeepTheStackFlat) {
  TestLoop loop;
  // Large enough to expose a tiny leak: 8 bytes of stack kept per turn would add up to about 8 MB,
  // far past the 4096 allowed below.
  constexpr int turns = 1'000'000;
  std::uintptr_t first = 0;
  std::uintptr_t deepest = 0;
  auto r = loop.run_task([&](this auto) -> Task<int> {
    int sum = 0;
    for (int i = 0; i < turns; ++i) {
      sum += co_await add_one(value(0));
      const std::uintptr_t here = stack_mark();
      if (i == 0) first = deepest = here;
      // The stack grows towards lower addresses, so the smallest mark is the deepest. Starting
      // both marks at the first turn keeps `first - deepest` from wrapping below zero.
      deepest = std::min(deepest, here);
    }
    co_return sum;
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, turns);
  EXPECT_LT(first - deepest, 4096u) << "the stack grew by " << first - deepest << " bytes";
}

// Destroying a task suspended at each kind of await runs the frame's guards and no later step.
TEST(TaskLibrary, CancelAtEachKindOfAwaitRunsGuardsAndNoLaterStep) {
  enum class Kind { Sleep, Completion, Waker, OneShot, Nested };
  for (Kind kind : {Kind::Sleep, Kind::Completion, Kind::Waker, Kind::OneShot, Kind::Nested}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TestLoop loop;
    Trace trace;
    std::optional<Completer<int>> completer;
    bool hook_ran = false;
    Waker waker;
    OneShotSender<int> sender;
    auto body = [&](this auto) -> Task<void> {
      // Declared before the switch, so it outlives whatever the chosen case awaits; in the nested
      // case the child's guard therefore drops first.
      Trace::Guard g{&trace, "outer"};
      switch (kind) {
        case Kind::Sleep: co_await loop.timer->sleep(1000); break;
        case Kind::Completion: {
          Completion<int> completion;  // leaves live in the frame: destroying it cancels them
          completer = completion.completer();
          completion.on_cancel([&] { hook_ran = true; });
          (void)co_await completion;
          break;
        }
        // The predicate never turns true, so this await can end only by cancellation.
        case Kind::Waker: co_await wait_until([] { return false; }, waker); break;
        case Kind::OneShot: (void)co_await sender.receiver().receive(); break;
        case Kind::Nested:
          co_await [&](this auto) -> Task<void> {
            Trace::Guard inner{&trace, "inner"};
            co_await loop.timer->sleep(5);
            trace.events.push_back("inner after");
          }();
          break;
      }
      trace.events.push_back("after");
    };
    auto h = loop.spawn(body());
    // Brings the body to its await; cancelling before this would test a task that had not started.
    loop.run();
    EXPECT_FALSE(h.is_finished());
    h.cancel();
    EXPECT_TRUE(h.is_finished());
    // Whatever arrives now finds nobody.
    if (completer) completer->complete(7);
    waker.wake();
    sender.send(3);
    // Passes both the 1000 and the 5 sleeps, so a timer left armed would fire here and add an
    // "after" event.
    loop.advance(10000);
    std::vector<std::string> expected = kind == Kind::Nested ? std::vector<std::string>{"drop inner", "drop outer"}
                                                             : std::vector<std::string>{"drop outer"};
    EXPECT_EQ(trace.events, expected);
    EXPECT_EQ(loop.timer->armed(), 0u);
    if (kind == Kind::Completion) {
      EXPECT_TRUE(hook_ran);
    }
  }
}

TEST(TaskLibrary, CancelFromInsideIsDeferredUntilTheStepReturns) {
  TestLoop loop;
  JoinHandle self;
  std::vector<std::string> events;
  auto h = loop.spawn([&](this auto) -> Task<void> {
    self.cancel();
    events.push_back("still in step");
    co_await loop.timer->sleep(1);
    events.push_back("next step");
  }());
  // Works because the first step is only posted: `self` is filled in before `run` lets the body
  // use it.
  self = h;
  loop.run();
  // Goes beyond the sleep of 1, so "next step" would show up if the cancel had been lost.
  loop.advance(5);
  EXPECT_EQ(events, std::vector<std::string>{"still in step"});
  EXPECT_TRUE(h.is_finished());
}

TEST(TaskLibrary, CancelBeforeFirstStepRunsNothing) {
  TestLoop loop;
  bool ran = false;
  auto h = loop.spawn([&](this auto) -> Task<void> {
    ran = true;
    co_return;
  }());
  h.cancel();
  loop.run();
  EXPECT_FALSE(ran);
}

TEST(TaskLibrary, WakeBetweenRegisterAndTestIsNotLost) {
  TestLoop loop;
  Waker waker;
  bool flag = false;
  int tests = 0;
  // The predicate raises the flag and wakes during the first test, as a writer on another path
  // would between the waiter's registration and its test.
  auto done = loop.start([&](this auto) -> Task<void> {
    co_await wait_until(
        [&] {
          if (++tests == 1) {
            waker.wake();  // lands after registration, before the (false) result
            return false;
          }
          return flag;
        },
        waker);
  }());
  // Nothing wakes the task after this point. A second test, the one that returns the flag, can
  // come only from the wake made during the first.
  flag = true;
  loop.run();
  EXPECT_TRUE(*done);
}

TEST(TaskLibrary, WakingAnEmptyCellStoresNoPermit) {
  TestLoop loop;
  Waker waker;
  waker.wake();
  auto done = loop.start(wait_for_wake(waker));
  loop.run();
  EXPECT_FALSE(*done);
  waker.wake();
  loop.run();
  EXPECT_TRUE(*done);
}

TEST(TaskLibrary, RegisteringReplacesTheWaiter) {
  TestLoop loop;
  Waker waker;
  auto first = loop.start(wait_for_wake(waker));
  loop.run();
  auto second = loop.start(wait_for_wake(waker));
  loop.run();
  // One wake reaches only the waiter registered last; the first task stays suspended.
  waker.wake();
  loop.run();
  EXPECT_FALSE(*first);
  EXPECT_TRUE(*second);
}

TEST(TaskLibrary, CellForgetsADestroyedWaiter) {
  TestLoop loop;
  Waker waker;
  auto h = loop.spawn(wait_for_wake(waker));
  loop.run();
  EXPECT_TRUE(waker.has_waiter());
  h.cancel();
  EXPECT_FALSE(waker.has_waiter());
}

TEST(TaskLibrary, SelectOverOwnedAwaitablesDestroysLosers) {
  TestLoop loop;
  Trace trace;
  FixedRandom rng({0});
  auto slow = [&](this auto) -> Task<int> {
    Trace::Guard g{&trace, "slow"};
    co_await loop.timer->sleep(100);
    trace.events.push_back("slow finished");
    co_return 1;
  };
  auto fast = [&](this auto) -> Task<std::string> {
    co_await loop.timer->sleep(10);
    co_return "fast";
  };
  auto out = loop.start(select(rng, slow(), fast()));
  loop.advance(10);
  ASSERT_TRUE(*out);
  // The index is the branch's position in the argument list, not the order in which branches were
  // tested.
  ASSERT_EQ((*out)->index(), 1u);
  EXPECT_EQ(std::get<1>(**out), "fast");
  EXPECT_EQ(trace.events, std::vector<std::string>{"drop slow"});
  EXPECT_EQ(loop.timer->armed(), 0u);
}

TEST(TaskLibrary, SelectTestsReadyBranchesInTheRandomOrder) {
  // Both branches are ready at once; the shuffle decides.
  for (std::uint64_t pick : {0u, 1u}) {
    TestLoop loop;
    FixedRandom rng({pick});
    auto out = loop.run_task(select(rng, value(1), value(2)));
    ASSERT_TRUE(out);
    // Shuffle of [0,1] with below(2) == pick: pick 0 swaps, giving [1,0].
    EXPECT_EQ(out->index(), pick == 0 ? 1u : 0u);
  }
}

TEST(TaskLibrary, SelectReadyKeepsPersistentSourcesRunning) {
  TestLoop loop;
  FixedRandom rng({1, 0});
  Eager<Unit>* tick = nullptr;
  std::vector<std::size_t> chosen;
  auto done = loop.start([&](this auto) -> Task<void> {
    Eager<void> a(loop.timer->sleep(10));
    Eager<void> b(loop.timer->sleep(20));
    tick = nullptr;
    for (int turn = 0; turn < 2; ++turn) {
      // Rebuilt each turn, so the readiness tests and waker pointers are taken afresh after `a`
      // has been replaced.
      std::vector<Source> sources{{[&] { return a.ready(); }, {&a.waker()}}, {[&] { return b.ready(); }, {&b.waker()}}};
      std::size_t i = co_await select_ready(rng, sources);
      chosen.push_back(i);
      (i == 0 ? a : b).take();
      if (i == 0) { a = Eager<void>(loop.timer->sleep(1000));  // re-armed, b keeps running
      }
    }
  }());
  loop.advance(10);
  EXPECT_EQ(chosen, std::vector<std::size_t>{0});
  // Reaches time 20, when `b` is due if it has been running since time 0. Had the first selection
  // restarted it at 10, it would be due at 30 and this turn would not finish.
  loop.advance(10);
  EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(*done);
  (void)tick;
}

TEST(TaskLibrary, WhenAllAndTaskSetInCompletionOrder) {
  TestLoop loop;
  auto delayed = [&](this auto, int v, std::uint64_t ms) -> Task<int> {
    co_await loop.timer->sleep(ms);
    co_return v;
  };
  // The second task ends first, at 10 against 30, yet the pair keeps argument order: (1, 2).
  auto both = loop.start(when_all(delayed(1, 30), delayed(2, 10)));
  std::vector<int> order;
  auto set_done = loop.start([&](this auto) -> Task<void> {
    TaskSet<int> set;
    set.spawn(delayed(10, 50));
    set.spawn(delayed(20, 5));
    set.spawn(delayed(30, 25));
    while (!set.empty()) {
      // `take_next` is called only once a child is ready. The delays 50, 5 and 25 therefore hand
      // out 20, then 30, then 10.
      co_await wait_until([&] { return set.has_ready(); }, set.waker());
      order.push_back(set.take_next());
    }
  }());
  loop.advance(100);
  ASSERT_TRUE(*both);
  EXPECT_EQ(**both, std::make_pair(1, 2));
  EXPECT_TRUE(*set_done);
  EXPECT_EQ(order, (std::vector<int>{20, 30, 10}));
}

TEST(TaskLibrary, TaskSetDestroysChildrenWithItsOwner) {
  TestLoop loop;
  Trace trace;
  auto h = loop.spawn([&](this auto) -> Task<void> {
    TaskSet<void> set;
    set.spawn([&](this auto) -> Task<void> {
      Trace::Guard g{&trace, "child"};
      co_await loop.timer->sleep(100);
    }());
    // Keeps the parent suspended, with the set alive in its frame, until the cancel destroys both.
    co_await loop.timer->sleep(1000);
  }());
  loop.advance(10);
  h.cancel();
  EXPECT_EQ(trace.events, std::vector<std::string>{"drop child"});
  EXPECT_EQ(loop.timer->armed(), 0u);
}

TEST(TaskLibrary, OneShotReachesEveryReceiverOrReportsSenderDropped) {
  TestLoop loop;
  std::optional<OneShotSender<std::string>> sender(std::in_place);
  auto r1 = loop.start(sender->receiver().receive());
  auto r2 = loop.start(sender->receiver().receive());
  // Both receivers are already waiting when the single value is sent, and each must get it.
  loop.run();
  sender->send("token");
  loop.run();
  ASSERT_TRUE(*r1 && *r2);
  EXPECT_EQ(**r1, "token");
  EXPECT_EQ(**r2, "token");

  OneShotSender<int> lost;
  auto r3 = loop.start(lost.receiver().receive());
  loop.run();
  // Assigning a new sender drops the old one while its receiver waits, which ends the wait with an
  // error instead of a value.
  lost = OneShotSender<int>();
  loop.run();
  ASSERT_TRUE(*r3);
  EXPECT_EQ(**r3, std::unexpected(SenderDropped{}));
}

TEST(TaskLibrary, VirtualTimerFiresInDueOrder) {
  TestLoop loop;
  std::vector<int> fired;
  auto sleeper = [&](this auto, int id, std::uint64_t ms) -> Task<void> {
    co_await loop.timer->sleep(ms);
    fired.push_back(id);
  };
  // The returned handles are discarded, and the tasks run on regardless.
  loop.spawn(sleeper(1, 300));
  loop.spawn(sleeper(2, 100));
  loop.spawn(sleeper(3, 100));
  loop.spawn(sleeper(4, 200));
  // Starts all four sleeps at time 0, before the clock moves. Tasks 2 and 3 share the due time 100
  // and fire in the order they were started.
  loop.run();
  loop.advance(150);
  EXPECT_EQ(fired, (std::vector<int>{2, 3}));
  loop.advance(1000);
  EXPECT_EQ(fired, (std::vector<int>{2, 3, 4, 1}));
  EXPECT_EQ(loop.timer->now(), 1150u);
}

// A completion from a worker thread after its task was destroyed is harmless (run under ASan).
TEST(TaskLibrary, LateCompletionFromAnotherThreadIsHarmless) {
  for (int round = 0; round < 200; ++round) {
    TestLoop loop;
    std::atomic<bool> go{false};
    std::optional<Completer<int>> completer;
    std::thread worker;
    bool after = false;
    auto h = loop.spawn([&](this auto) -> Task<void> {
      Completion<int> c;
      completer = c.completer();
      // The thread holds its own copy of the completer, which remains valid for it after the
      // task's frame and the `Completion` in it are gone.
      worker = std::thread([cc = *completer, &go] {
        while (!go.load()) std::this_thread::yield();
        cc.complete(5);
      });
      (void)co_await c;
      after = true;
    }());
    loop.run();
    // Even rounds cancel before `go` is raised, so the completion is certain to arrive after the
    // frame was destroyed; odd rounds check that the same path does resume a live task.
    if (round % 2 == 0) h.cancel();
    go = true;
    // Joining first means the completion has been made before the final `run`, so one drain is
    // enough to see its effect.
    worker.join();
    loop.run();
    if (round % 2 == 0) {
      EXPECT_FALSE(after);
    } else {
      EXPECT_TRUE(after);
    }
  }
}

TEST(TaskLibrary, CompletionFromAnotherThreadResumesOnTheExecutor) {
  TestLoop loop;
  std::thread::id resumed_on;
  auto done = loop.start([&](this auto) -> Task<int> {
    Completion<int> c;
    // The detached thread owns its completer and refers to no local of the test, so it need not be
    // joined.
    std::thread([cc = c.completer()] { cc.complete(9); }).detach();
    int v = co_await c;
    resumed_on = std::this_thread::get_id();
    co_return v;
  }());
  // May return before the other thread has completed; the loop below then waits for posted work,
  // up to five seconds at a time, and fails the test if none comes.
  loop.run();
  while (!*done) ASSERT_TRUE(loop.executor.wait_and_run_one(std::chrono::seconds(5)));
  EXPECT_EQ(**done, 9);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace nimbet
