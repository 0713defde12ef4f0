// The launcher badge: the Update payload on the bus and one refresh per burst of store changes.
#include <gtest/gtest.h>

#include "alerts_support.hpp"
#include "app/badge.hpp"
#include "desktop_support.hpp"

namespace nimbet::app {
namespace {

using namespace nimbet::testing;

// Checks the launcher badge from the receiving side: a listener with its own bus connection
// records each Update signal, while the test plays the store by calling the handler that the badge
// registered. The signals are delivered by the main loop, so the list grows only while the test
// pumps. The listener has to be subscribed before the badge is attached, since the first count is
// sent right away and a signal is not repeated.
struct Heard {
  std::string uri;
  std::int64_t count = -1;
  bool visible = false;
};

// Listens for the badge on a connection of its own, as a dock would.
class BadgeListener {
 public:
  BadgeListener() {
    conn_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    id_ = g_dbus_connection_signal_subscribe(
        conn_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", "/com/canonical/Unity/LauncherEntry",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
            gpointer self) {
          Heard h;
          const gchar* uri = nullptr;
          GVariant* props = nullptr;
          // The dictionary comes with its own reference, while the address is borrowed from the
          // parameters and so is copied below.
          g_variant_get(params, "(&s@a{sv})", &uri, &props);
          h.uri = uri;
          // A missing key or another type leaves the count at -1, which none of the checks
          // expects.
          g_variant_lookup(props, "count", "x", &h.count);
          // GLib writes a gboolean, which is as wide as an int, so it cannot go straight into the
          // bool field.
          gboolean visible = FALSE;
          g_variant_lookup(props, "count-visible", "b", &visible);
          h.visible = visible;
          g_variant_unref(props);
          static_cast<BadgeListener*>(self)->heard.push_back(h);
        },
        this, nullptr);
    // The match rule is in place once a round trip has gone through.
    g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                5000, nullptr, nullptr);
  }
  ~BadgeListener() {
    // The callback holds a plain pointer to this object, so the subscription ends before the
    // connection is released.
    g_dbus_connection_signal_unsubscribe(conn_, id_);
    g_object_unref(conn_);
  }
  std::vector<Heard> heard;

 private:
  GDBusConnection* conn_;
  guint id_;
};

TEST(LauncherBadge, SendsTheUnreadCountAtOnceAndOncePerBurst) {
  LogCapture log;
  BadgeListener dock;
  auto store = store_with({1, 2, 3});
  auto sender = seams::UnityLauncherEntry::create("com.nimbetapp.Nimbet");
  ASSERT_TRUE(sender);
  std::function<void()> handler;
  auto badge = LauncherBadge::attach([&](std::function<void()> h) { handler = std::move(h); }, store, sender);
  ASSERT_TRUE(handler);
  ASSERT_TRUE(pump_until([&] { return dock.heard.size() == 1; }));
  EXPECT_EQ(dock.heard[0].uri, "application://com.nimbetapp.Nimbet.desktop");
  // The three rows are unread, and the count arrives without any call of the handler.
  EXPECT_EQ(dock.heard[0].count, 3);
  EXPECT_TRUE(dock.heard[0].visible);

  // A hundred changes within a few milliseconds: one count, about 100 ms after the first.
  ASSERT_TRUE(store->apply_sync_page({}, "c", {.read_watermark = 3}));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) handler();
  ASSERT_TRUE(pump_until([&] { return dock.heard.size() == 2; }));
  // 95 ms leaves a little room for timer rounding below the nominal 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);
  // Three times the delay, long enough for a wrongly armed second refresh to show.
  pump_for(300ms);
  ASSERT_EQ(dock.heard.size(), 2u);
  EXPECT_EQ(dock.heard[1].count, 0);
  EXPECT_FALSE(dock.heard[1].visible);

  // A change after the timeout fired arms a new one.
  handler();
  ASSERT_TRUE(pump_until([&] { return dock.heard.size() == 3; }));
  EXPECT_TRUE(log.at(G_LOG_LEVEL_DEBUG).empty());
}

TEST(LauncherBadge, ADroppedBadgeRefreshesNothingAndNegativeCountsShowAsZero) {
  BadgeListener dock;
  auto store = store_with({1});
  auto sender = seams::UnityLauncherEntry::create("com.nimbetapp.Nimbet");
  std::function<void()> handler;
  auto badge = LauncherBadge::attach([&](std::function<void()> h) { handler = std::move(h); }, store, sender);
  ASSERT_TRUE(pump_until([&] { return dock.heard.size() == 1; }));
  // Arms the delayed refresh and drops the badge before it is due, so the pending timeout must not
  // send any more.
  handler();
  badge.reset();
  pump_for(300ms);
  EXPECT_EQ(dock.heard.size(), 1u);

  // Goes straight to the sender, as the store's unread count would not be negative. -5 is shown as
  // 0, and a zero count hides the badge.
  sender->update(-5);
  ASSERT_TRUE(pump_until([&] { return dock.heard.size() == 2; }));
  EXPECT_EQ(dock.heard[1].count, 0);
  EXPECT_FALSE(dock.heard[1].visible);
}

}  // namespace
}  // namespace nimbet::app
