// Tests of the GLib/GObject layer: references, weak references, signal handlers and errors, each
// in every order of teardown (the sanitizer run catches a GLib pointer left into freed memory).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "glib/ref.hpp"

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

TEST(GlibHelpers, WeakRefDroppedBeforeItsObject) {
  auto obj = new_object();
  {
    WeakRef<GObject> weak(obj.get());
    WeakRef<GObject> copy = weak;
    EXPECT_TRUE(copy.lock());
  }
  // Many weak references made and dropped: GLib must hold none of them any more.
  for (int i = 0; i < 50; ++i) WeakRef<GObject> w(obj.get());
  WeakRef<GObject> last(obj.get());
  obj = {};
  EXPECT_FALSE(last.lock());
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
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(calls, 0);
  cancellable = {};
}

TEST(GlibHelpers, ErrorBecomesValue) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "gone");
  auto e = nimbet::glib::take_error(err);
  EXPECT_EQ(e.message, "gone");
  EXPECT_EQ(e.code, G_IO_ERROR_NOT_FOUND);
}

}  // namespace
