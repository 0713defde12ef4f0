// What an org.gtk.Notifications server receives; run in a process of its own, since GIO picks its
// notification backend once per process.
#include <gtest/gtest.h>

#include "alerts_support.hpp"
#include "desktop_support.hpp"
#include "seams/notifier.hpp"

namespace nimbet::seams {
namespace {

using namespace nimbet::testing;

// Sends one alert through DesktopNotifier to a mock server that owns org.gtk.Notifications, then
// withdraws it, and checks both calls in the server's log. The server has to own the name before
// the first notification, because GIO settles on its backend then. Calls cross the bus
// asynchronously, so each check polls the log while the main loop runs.
TEST(GtkPeer, TheBodyArrivesAsWrittenWithTheDefaultActionAndPriority) {
  auto server = start_mock_template("gtk_notifications", "org.gtk.Notifications");
  ASSERT_TRUE(server);
  test_application();
  DesktopNotifier notifier("com.nimbetapp.Nimbet");
  const char* hostile = "<a href='file:///'>x</a> & <b>";
  notifier.send(alert_notification(Alert{77, "header", "Title", hostile, api::Priority::emergency}));
  std::vector<GVariant*> calls;
  ASSERT_TRUE(pump_until([&] {
    // Each poll frees the batch of the one before, so only the last batch is held when the wait
    // ends.
    free_calls(calls);
    calls = mock_calls("org.gtk.Notifications", "/org/gtk/Notifications", "AddNotification");
    return calls.size() == 1;
  }));
  EXPECT_EQ(notification_peer(), NotificationPeer::Gtk);
  const gchar *app_id = nullptr, *id = nullptr;
  GVariant* n = nullptr;
  // The strings are borrowed from the call, while the dictionary comes with a reference of its
  // own. The calls may therefore be freed only after the last string check, and the dictionary
  // needs its own unref.
  g_variant_get(calls[0], "(&s&s@a{sv})", &app_id, &id, &n);
  EXPECT_STREQ(app_id, "com.nimbetapp.Nimbet");
  EXPECT_STREQ(id, "notification-77");
  const gchar *title = nullptr, *body = nullptr, *action = nullptr, *priority = nullptr;
  EXPECT_TRUE(g_variant_lookup(n, "title", "&s", &title));
  EXPECT_TRUE(g_variant_lookup(n, "body", "&s", &body));
  EXPECT_TRUE(g_variant_lookup(n, "default-action", "&s", &action));
  EXPECT_TRUE(g_variant_lookup(n, "priority", "&s", &priority));
  EXPECT_STREQ(title, "Title");
  EXPECT_STREQ(body, hostile);
  EXPECT_STREQ(action, "app.open-notification");
  EXPECT_STREQ(priority, "urgent");
  GVariant* target = g_variant_lookup_value(n, "default-action-target", nullptr);
  ASSERT_NE(target, nullptr);
  // The type is checked first, since reading an int64 out of another type is a GLib error.
  ASSERT_TRUE(g_variant_is_of_type(target, G_VARIANT_TYPE_INT64));
  EXPECT_EQ(g_variant_get_int64(target), 77);
  g_variant_unref(target);
  g_variant_unref(n);
  free_calls(calls);

  notifier.withdraw("notification-77");
  EXPECT_TRUE(pump_until([&] {
    auto removes = mock_calls("org.gtk.Notifications", "/org/gtk/Notifications", "RemoveNotification");
    bool done = removes.size() == 1;
    free_calls(removes);
    return done;
  }));
}

}  // namespace
}  // namespace nimbet::seams
