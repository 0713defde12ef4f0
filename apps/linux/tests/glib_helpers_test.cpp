#include <gio/gio.h>
#include <gtest/gtest.h>

#include "glib/ref.hpp"

using nimbet::glib::Ref;
using nimbet::glib::WeakRef;

TEST(GlibHelpers, RefOwnsAndWeakRefForgets) {
  auto obj = Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  WeakRef<GObject> weak(obj.get());
  EXPECT_TRUE(weak.lock());
  obj = {};
  EXPECT_FALSE(weak.lock());
}

TEST(GlibHelpers, SignalHandlerRunsOnlyWhileObjectAlive) {
  auto cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  int calls = 0;
  nimbet::glib::connect<GCancellable>(cancellable.get(), "cancelled", [&](GCancellable*) { ++calls; });
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(calls, 1);
}

TEST(GlibHelpers, ErrorBecomesValue) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "gone");
  auto e = nimbet::glib::take_error(err);
  EXPECT_EQ(e.message, "gone");
  EXPECT_EQ(e.code, G_IO_ERROR_NOT_FOUND);
}
