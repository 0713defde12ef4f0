// Tests of the GLib/GObject layer: references, weak references, signal handlers and errors, each
// in every order of teardown (the sanitizer run catches a GLib pointer left into freed memory).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "glib/ref.hpp"
#include "glib/timeout.hpp"

using nimbet::glib::Ref;
using nimbet::glib::WeakRef;

namespace {

Ref<GObject> new_object() { return Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))); }

TEST(GlibHelpers, RefOwnsAndWeakRefForgets) {
  auto obj = new_object();
  WeakRef<GObject> weak(obj.get());
  EXPECT_TRUE(weak.lock());
  obj = {};
  EXPECT_FALSE(weak.lock());
}

// GLib writes into every weak reference still registered when the object goes. A weak reference
// dropped without being cleared leaves its freed block registered; the next one made (to another
// object) typically reuses that block, and would then be emptied by the first object's death.
TEST(GlibHelpers, WeakRefDroppedBeforeItsObject) {
  auto first = new_object();
  auto second = new_object();
  {
    WeakRef<GObject> weak(first.get());
    WeakRef<GObject> copy = weak;
    EXPECT_TRUE(copy.lock());
  }
  WeakRef<GObject> other(second.get());
  for (int i = 0; i < 50; ++i) WeakRef<GObject> w(first.get());
  WeakRef<GObject> last(first.get());
  first = {};
  EXPECT_FALSE(last.lock());
  EXPECT_TRUE(other.lock());
  second = {};
  EXPECT_FALSE(other.lock());
}

TEST(GlibHelpers, SignalHandlerRunsOnlyWhileObjectAlive) {
  auto cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  int calls = 0;
  nimbet::glib::connect<GCancellable>(cancellable.get(), "cancelled", [&](GCancellable*) { ++calls; });
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(calls, 1);
}

TEST(GlibHelpers, SignalHandlerDisconnectedBeforeItsObjectDies) {
  auto cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  int calls = 0;
  for (int i = 0; i < 20; ++i) {
    gulong id = nimbet::glib::connect<GCancellable>(cancellable.get(), "cancelled",
                                                    [&](GCancellable*) { ++calls; });
    g_signal_handler_disconnect(cancellable.get(), id);
  }
  auto second = new_object();
  WeakRef<GObject> other(second.get());  // made where a handler's weak reference was (see above)
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(calls, 0);
  cancellable = {};
  EXPECT_TRUE(other.lock());
}

// A handler that holds its receiver weakly, in each order of teardown.
TEST(GlibHelpers, ReceiverHandlerGoesWithEitherSide) {
  enum class First { Receiver, Source, Handler };
  for (First first : {First::Receiver, First::Source, First::Handler}) {
    SCOPED_TRACE(static_cast<int>(first));
    auto source = Ref<GCancellable>::adopt(g_cancellable_new());
    auto receiver = new_object();
    int calls = 0;
    GObject* seen = nullptr;
    gulong id = nimbet::glib::connect<GCancellable>(source.get(), "cancelled", receiver.get(),
                                                    [&](GObject* r, GCancellable*) {
                                                      ++calls;
                                                      seen = r;
                                                    });
    ASSERT_NE(id, 0u);
    switch (first) {
      case First::Receiver:
        receiver = {};
        EXPECT_FALSE(g_signal_handler_is_connected(source.get(), id));
        g_cancellable_cancel(source.get());
        EXPECT_EQ(calls, 0);
        source = {};
        break;
      case First::Source:
        g_cancellable_cancel(source.get());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, receiver.get());
        source = {};
        receiver = {};
        break;
      case First::Handler:
        g_signal_handler_disconnect(source.get(), id);
        g_cancellable_cancel(source.get());
        EXPECT_EQ(calls, 0);
        receiver = {};
        source = {};
        break;
    }
  }
}

TEST(GlibHelpers, AfterHandlerRunsAfterTheOthers) {
  auto cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  std::vector<std::string> order;
  nimbet::glib::connect_after<GCancellable>(cancellable.get(), "cancelled",
                                            [&](GCancellable*) { order.push_back("after"); });
  nimbet::glib::connect<GCancellable>(cancellable.get(), "cancelled",
                                      [&](GCancellable*) { order.push_back("plain"); });
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(order, (std::vector<std::string>{"plain", "after"}));
}

// A timeout's callable runs once when it returns nothing, again while it returns G_SOURCE_CONTINUE,
// and goes with its source: when it stops itself or when its id removes it.
TEST(GlibHelpers, TimeoutRunsAsItsCallableSays) {
  struct Case {
    const char* name;
    int continues;  // how many runs ask for another; -1: the callable returns nothing
    bool removed_by_id;
    int runs;
  };
  const Case cases[] = {
      {"returns nothing", -1, false, 1},
      {"asks twice for another run", 2, false, 3},
      {"removed by its id before it runs", 2, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    guint id = 0;
    if (c.continues < 0) {
      id = nimbet::glib::timeout(std::chrono::milliseconds(0), [&runs, held] { ++runs; });
    } else {
      id = nimbet::glib::timeout(std::chrono::milliseconds(0), [&runs, held, left = c.continues]() mutable {
        ++runs;
        return left-- > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      });
    }
    held.reset();
    EXPECT_FALSE(watch.expired());
    if (c.removed_by_id) g_source_remove(id);
    for (int i = 0; i < 1000 && !watch.expired(); ++i) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(GlibHelpers, ErrorBecomesValue) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "gone");
  auto e = nimbet::glib::take_error(err);
  EXPECT_EQ(e.message, "gone");
  EXPECT_EQ(e.code, G_IO_ERROR_NOT_FOUND);
}

}  // namespace
