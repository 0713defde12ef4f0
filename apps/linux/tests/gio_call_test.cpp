// Tests of `gio_call` with real GIO calls: a file read, D-Bus calls on the test's private bus, and
// a call left unanswered whose awaiting task is destroyed.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "glib/gio_call.hpp"
#include "glib/main_context_executor.hpp"
#include "glib/ref.hpp"
#include "task/scope.hpp"

namespace nimbet::glib {
namespace {

// Iterates the default main context until `done()` or 20 s.
template <class Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The blocking iteration below sleeps until a source is ready, so this 50 ms tick is what lets
  // the loop look at the deadline when nothing else happens.
  guint tick = g_timeout_add(50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The tick's callback always asks to run again, so only this removal keeps it out of the default
  // context after the wait.
  g_source_remove(tick);
  // Asked once more, so a wait that ran out of time returns false and one whose condition came
  // true returns true.
  return done();
}

// Runs a task to its end from ordinary test code. An empty optional means the 20 s passed without
// a value; an error of the call itself comes inside T, so callers check the two layers in turn.
template <class T>
std::optional<T> run(MainContextExecutor& ex, Task<T> task) {
  std::optional<T> out;
  // The callback writes to `out` by reference. `owned` is declared after it and so is destroyed
  // first, which ends a task that timed out while `out` still exists.
  OwnedTask owned = spawn_then(ex, std::move(task), [&](T v) { out.emplace(std::move(v)); });
  pump_until([&] { return out.has_value(); });
  return out;
}

// Borrows `file`: the caller must keep its reference until the task is done, which holds here
// because `run` blocks.
Task<Result<std::string>> load(GFile* file) {
  char* contents = nullptr;
  gsize length = 0;
  auto ok = co_await gio_call(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_file_load_contents_async(file, c, cb, data);
      },
      [&](GAsyncResult* res, GError** err) {
        // The locals filled here live in the coroutine's frame, which stays in place while the
        // call is awaited.
        return g_file_load_contents_finish(file, res, &contents, &length, nullptr, err);
      });
  if (!ok) co_return std::unexpected(ok.error());
  // Built from the length, so a zero byte in the file would not cut the text short. The buffer
  // belongs to the caller of the finish function and is freed once copied.
  std::string text(contents, length);
  g_free(contents);
  co_return text;
}

// On success the caller owns the returned variant and must unref it. The strings are held as bare
// pointers across the suspension, so they must outlive the task; the tests pass literals.
Task<Result<GVariant*>> call_bus(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                                 const char* method) {
  co_return co_await gio_call(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        // The null arguments mean no parameters and no check of the reply's type; -1 takes the
        // default timeout.
        g_dbus_connection_call(bus, dest, path, iface, method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               c, cb, data);
      },
      [&](GAsyncResult* res, GError** err) { return g_dbus_connection_call_finish(bus, res, err); });
}

Ref<GDBusConnection> session_bus() {
  GError* err = nullptr;
  auto bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  // The message is evaluated only when the expectation fails, so `take_error` runs only when there
  // is no connection.
  EXPECT_TRUE(bus) << take_error(err).message;
  return bus;
}

TEST(GioCall, ReadsAFileAndReportsAMissingOne) {
  MainContextExecutor ex;
  char* dir = g_dir_make_tmp("gio-call-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  char* path = g_build_filename(dir, "note.txt", nullptr);
  ASSERT_TRUE(g_file_set_contents(path, "hello\nworld", -1, nullptr));
  auto file = Ref<GFile>::adopt(g_file_new_for_path(path));
  auto missing = Ref<GFile>::adopt(g_file_new_build_filename(dir, "missing.txt", nullptr));

  auto text = run(ex, load(file.get()));
  ASSERT_TRUE(text);
  ASSERT_TRUE(*text) << text->error().message;
  EXPECT_EQ(**text, "hello\nworld");

  // A missing file must arrive as a value in the Result, with GIO's domain and code kept, not as a
  // timeout.
  auto none = run(ex, load(missing.get()));
  ASSERT_TRUE(none);
  ASSERT_FALSE(*none);
  EXPECT_EQ(none->error().domain, G_IO_ERROR);
  EXPECT_EQ(none->error().code, G_IO_ERROR_NOT_FOUND);

  g_unlink(path);
  g_rmdir(dir);
  g_free(path);
  g_free(dir);
}

TEST(GioCall, CallsTheBusAndReportsAnUnknownMethod) {
  MainContextExecutor ex;
  auto bus = session_bus();
  ASSERT_TRUE(bus);
  auto id = run(ex, call_bus(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetId"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(*id) << id->error().message;
  const char* text = nullptr;
  // "&s" lends a pointer into the variant, so `text` must be read before the unref below.
  g_variant_get(**id, "(&s)", &text);
  EXPECT_EQ(std::string(text).size(), 32u);
  g_variant_unref(**id);

  auto wrong = run(ex, call_bus(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NoSuchMethod"));
  ASSERT_TRUE(wrong);
  ASSERT_FALSE(*wrong);
  EXPECT_EQ(wrong->error().domain, G_DBUS_ERROR);
  EXPECT_EQ(wrong->error().code, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// A service on the private bus that never answers "Hang".
constexpr const char* kHangXml =
    "<node><interface name='test.Hang'><method name='Hang'/></interface></node>";

// The test is both caller and service on one connection: it waits until the call has arrived,
// destroys the awaiting task, then checks that the cancellable was triggered and the coroutine
// never resumed.
TEST(GioCall, DestroyingTheAwaitingTaskCancelsTheCall) {
  MainContextExecutor ex;
  auto bus = session_bus();
  ASSERT_TRUE(bus);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kHangXml, nullptr);
  // Handed to the method handler as user data; turning non-null is the sign that the call has
  // arrived.
  GDBusMethodInvocation* held = nullptr;
  GDBusInterfaceVTable vtable{};
  vtable.method_call = +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                           GDBusMethodInvocation* invocation, gpointer user) {
    *static_cast<GDBusMethodInvocation**>(user) = invocation;  // kept, never answered
  };
  guint reg = g_dbus_connection_register_object(bus.get(), "/test/Hang", info->interfaces[0], &vtable, &held,
                                                nullptr, nullptr);
  ASSERT_NE(reg, 0u);

  Ref<GCancellable> seen;
  bool finished = false;
  {
    OwnedTask call = spawn(ex, [&]() -> Task<void> {
      auto r = co_await gio_call(
          [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            // An own reference, so the cancellable can still be inspected after the task that made
            // it is gone.
            seen = Ref<GCancellable>::share(c);
            g_dbus_connection_call(bus.get(), g_dbus_connection_get_unique_name(bus.get()), "/test/Hang",
                                   "test.Hang", "Hang", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, c, cb,
                                   data);
          },
              [&](GAsyncResult* res, GError** err) {
            return g_dbus_connection_call_finish(bus.get(), res, err);
          });
      // Reached only if the coroutine is resumed after its await, which must not happen here.
      finished = true;
      (void)r;
    });
    // Without this wait the task could be destroyed before the service has the call, and `held`
    // would still be null when it is answered below.
    ASSERT_TRUE(pump_until([&] { return held != nullptr; }));
    EXPECT_FALSE(g_cancellable_is_cancelled(seen.get()));
  }  // the task goes here, mid-call
  EXPECT_TRUE(g_cancellable_is_cancelled(seen.get()));
  // GIO still calls back (with the cancellation); nothing of the task may run.
  pump_until([] { return !g_main_context_pending(nullptr); });
  EXPECT_FALSE(finished);

  // Answering consumes the invocation, which releases what the service side kept; the caller has
  // already been cancelled.
  g_dbus_method_invocation_return_value(held, nullptr);
  g_dbus_connection_unregister_object(bus.get(), reg);
  g_dbus_node_info_unref(info);
  pump_until([] { return !g_main_context_pending(nullptr); });
}

}  // namespace
}  // namespace nimbet::glib
