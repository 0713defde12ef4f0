/*
 * Checks that the executor over a GLib main context defers posted work, resumes a coroutine on the
 * thread that iterates the context even when another thread completes it, and lets
 * default-priority work go ahead of idle work.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "glib/main_context_executor.hpp"
#include "task/completion.hpp"
#include "task/task.hpp"

namespace nimbet {
namespace {

TEST(MainContextExecutor, RunsTasksAndCrossThreadCompletionsOnTheContext) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  {
    glib::MainContextExecutor ex(ctx);
    std::thread::id resumed_on;
    int result = 0;
    bool posted_inline = true;
    ex.post([&] { posted_inline = false; });
    EXPECT_TRUE(posted_inline);  // never run inline
    // `this auto` takes the closure by value, so the captures live in the coroutine frame after
    // the temporary lambda is gone.
    auto h = spawn(ex, [&](this auto) -> Task<void> {
      Completion<int> c;
      std::thread([cc = c.completer()] { cc.complete(41); }).detach();
      // `co_await` binds tighter than `+`: the completion gives 41 and the result is 42.
      result = co_await c + 1;
      resumed_on = std::this_thread::get_id();
    }());
    // TRUE blocks until a source is ready, so the limit counts iterations, not time.
    for (int i = 0; i < 10000 && !h.is_finished(); ++i) g_main_context_iteration(ctx, TRUE);
    EXPECT_FALSE(posted_inline);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

// What is posted to the idle executor waits for what is due at default priority, even when posted
// first.
TEST(MainContextExecutor, IdleExecutorYieldsToDefaultPriority) {
  glib::MainContextExecutor normal;
  std::vector<std::string> order;
  glib::idle_executor().post([&] { order.push_back("idle"); });
  normal.post([&] { order.push_back("default"); });
  // Each iteration dispatches only the ready sources of the highest priority, which leaves the
  // idle one for a later round.
  for (int i = 0; i < 1000 && order.size() < 2; ++i) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(order, (std::vector<std::string>{"default", "idle"}));
}

}  // namespace
}  // namespace nimbet
