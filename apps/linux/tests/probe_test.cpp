// The notification probe of the program ("--probe-notification"): its printed lines against
// python3-dbusmock's notification daemon.
#include <gtest/gtest.h>

#include "app/probe.hpp"
#include "desktop_support.hpp"

namespace nimbet::app {
namespace {

using namespace nimbet::testing;

// Checks how the probe writes an optional string, then runs the real program as a child process
// against a mocked notification daemon. The second test follows the child through its output, the
// Notify call the mock recorded and an ActionInvoked signal sent back through the mock. The order
// counts: reading a line consumes it, so one extra line from the child would shift the later
// comparisons.
TEST(ProbeRender, QuotedEscapedOrNone) {
  EXPECT_EQ(probe_render(std::nullopt), "None");
  EXPECT_EQ(probe_render("GNOME"), "Some(\"GNOME\")");
  EXPECT_EQ(probe_render("a\"b\\c\n"), "Some(\"a\\\"b\\\\c\\n\")");
}

void click(const char* key) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  // EmitSignal takes the signal's arguments as an array of variants, which must match the
  // signature "us": the notification's id, then the action key.
  g_variant_builder_add(&args, "v", g_variant_new_uint32(1));
  g_variant_builder_add(&args, "v", g_variant_new_string(key));
  GVariant* r = g_dbus_connection_call_sync(
      bus(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
      "EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // A failed ASSERT returns from this helper only; the calling test goes on and fails at its next
  // line read.
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
}

TEST(NotificationProbe, PrintsFindingsSendsWithdrawsAt25AndQuitsAt30) {
  auto daemon = start_notification_daemon("body actions");
  ASSERT_TRUE(daemon);
  ::setenv("XDG_CURRENT_DESKTOP", "Probe\"Desk", 1);
  // The program's settings schema, as an installed program has it beside the desktop's.
  ::setenv("GSETTINGS_SCHEMA_DIR", NIMBET_SCHEMA_DIR, 1);
  auto probe = Child::spawn({NIMBET_PROGRAM, "--probe-notification"});
  ::unsetenv("GSETTINGS_SCHEMA_DIR");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ASSERT_TRUE(probe);
  const char* expected[] = {
      "probe: XDG_CURRENT_DESKTOP=Some(\"Probe\\\"Desk\")",
      "probe: org.gtk.Notifications present=false",
      "probe: org.freedesktop.Notifications present=true",
      "probe: org.freedesktop.portal.Desktop present=false",
      "probe: sent (id=probe, priority=High, 2 buttons)",
      "probe: watch the wire for a refusal — dbus-monitor --session \"interface='org.gtk.Notifications'\"",
  };
  for (const char* line : expected) EXPECT_EQ(probe->line(20s), line);
  // The clock starts when the "sent" line is read, slightly after the child sent the notification,
  // so the bounds below are 24 and 29 seconds rather than 25 and 30.
  auto start = std::chrono::steady_clock::now();

  std::vector<GVariant*> calls;
  ASSERT_TRUE(pump_until([&] {
    // The condition runs repeatedly, so each round frees the previous round's calls; the last
    // round's stay for the checks below.
    free_calls(calls);
    calls = mock_calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify");
    return calls.size() == 1;
  }));
  // Both strings are borrowed from calls[0] and must be compared before free_calls.
  const gchar *summary = nullptr, *body = nullptr;
  g_variant_get_child(calls[0], 3, "&s", &summary);
  g_variant_get_child(calls[0], 4, "&s", &body);
  EXPECT_STREQ(summary, "Nimbet notification probe");
  EXPECT_STREQ(body, "Click the body, then each button. Withdrawn shortly.");
  GVariant* actions = g_variant_get_child_value(calls[0], 5);
  EXPECT_EQ(g_variant_n_children(actions), 6u);  // default, First, Second: key and label each
  g_variant_unref(actions);
  free_calls(calls);

  // The daemon closes a notification once an action is invoked, so one click is all there is.
  click("app.probe-button::second");
  std::string button = probe->line(20s);
  EXPECT_TRUE(button.starts_with("probe: BUTTON fired, target=")) << button;
  EXPECT_NE(button.find("'second'"), std::string::npos) << button;

  EXPECT_EQ(probe->line(40s), "probe: withdrawn");
  auto withdrawn_after = std::chrono::steady_clock::now() - start;
  EXPECT_GE(withdrawn_after, 24s);
  EXPECT_EQ(probe->line(20s), "");  // the program ended: its output closed
  EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
}

}  // namespace
}  // namespace nimbet::app
