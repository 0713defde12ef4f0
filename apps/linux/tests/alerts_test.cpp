// Desktop alerts: posting, pruning and withdrawal with a fake clock, the entry check, what reaches the
// freedesktop notification daemon, and that a slow one is asked once per owner and never waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "alerts_support.hpp"
#include "app/alerts.hpp"
#include "desktop_support.hpp"

namespace nimbet::app {
namespace {

using namespace nimbet::testing;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Tests desktop alerts at two depths. The poster and attach cases mostly run against this recorder
// and a clock moved by hand, so ten minutes pass in one addition. The DesktopNotifier cases use
// the desktop entries on disk and a mock daemon on the session bus, whose call log they read back.
// Whatever crosses a thread or the bus arrives only while the main loop is pumped, hence the waits
// before the checks.
class RecordingNotifier final : public seams::Notifier {
 public:
  bool entry_present() override { return present; }
  void send(const seams::AlertContent& content) override { sent.push_back(content); }
  void withdraw(const std::string& id) override { withdrawn.push_back(id); }
  bool present = true;
  std::vector<seams::AlertContent> sent;
  std::vector<std::string> withdrawn;
};

Alert alert(std::uint64_t id, std::string body = "body", api::Priority p = api::Priority::normal) {
  return Alert{id, "header", "title " + std::to_string(id), std::move(body), p};
}

// Members are initialised in this order, so the poster has to come last, after the store and
// notifier it is given. Its clock reads this object's own field through a captured pointer:
// changing the field moves the poster's time, and the fixture must not be copied or moved.
struct Fixture {
  std::shared_ptr<Store> store = store_with({});
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  nanoseconds now = seconds(1000);
  std::shared_ptr<AlertPoster> poster =
      std::make_shared<AlertPoster>(store, notifier, [this] { return now; }, true);
};

TEST(AlertContentTable, IdTitleBodyTargetAndPriority) {
  auto c = seams::alert_notification(alert(42, "", api::Priority::emergency));
  EXPECT_EQ(c, (seams::AlertContent{"notification-42", "title 42", "", 42, api::Priority::emergency}));
  // The id is written as a signed 64-bit number, so the largest unsigned value prints as -1 and
  // gives two hyphens.
  EXPECT_EQ(seams::alert_notification(Alert{~0ull, "", "t", "", api::Priority::normal}).id,
            "notification--1");
  EXPECT_EQ(seams::notification_priority(api::Priority::very_low), G_NOTIFICATION_PRIORITY_LOW);
  // GIO has four levels for these five priorities, so moderate and normal share one.
  EXPECT_EQ(seams::notification_priority(api::Priority::moderate), G_NOTIFICATION_PRIORITY_NORMAL);
  EXPECT_EQ(seams::notification_priority(api::Priority::normal), G_NOTIFICATION_PRIORITY_NORMAL);
  EXPECT_EQ(seams::notification_priority(api::Priority::high), G_NOTIFICATION_PRIORITY_HIGH);
  EXPECT_EQ(seams::notification_priority(api::Priority::emergency), G_NOTIFICATION_PRIORITY_URGENT);
  // Only the ampersand and the angle brackets are replaced; both kinds of quotes stay as they are.
  EXPECT_EQ(seams::escape_markup("<a href='x'>&\"</a>"), "&lt;a href='x'&gt;&amp;\"&lt;/a&gt;");
}

// An alert counts as seen once its row has been found in the store. From then on a read or
// vanished row withdraws it, while an alert that was never seen can only go by age, because its
// row may still be on the way.
TEST(AlertPosterTest, PruningByStoreStateAndAge) {
  Fixture f;
  upsert(*f.store, 2);
  upsert(*f.store, 3);
  f.poster->post(alert(1));  // never reaches the store
  f.poster->post(alert(2));  // unread: seen at once
  f.poster->post(alert(3));
  f.poster->post(alert(4));  // reaches the store later
  ASSERT_EQ(f.notifier->sent.size(), 4u);
  EXPECT_FALSE(f.poster->posted().at(1).seen);
  EXPECT_TRUE(f.poster->posted().at(2).seen);

  upsert(*f.store, 4);
  // The watermark marks rows up to and including id 2 as read, so 3 and 4 stay unread.
  ASSERT_TRUE(f.store->apply_sync_page({}, "c", {.read_watermark = 2}));  // 2 read
  // 599.9 s is just below the 600 s limit, so alert 1 stays although its row never came.
  f.now += nanoseconds(599'900'000'000);
  f.poster->withdraw_stale();
  EXPECT_EQ(f.notifier->withdrawn, std::vector<std::string>{"notification-2"});
  // The pruning pass also looks for rows that have arrived since posting, which is how alert 4
  // becomes seen.
  EXPECT_TRUE(f.poster->posted().at(4).seen);

  // The order matters: had alert 4 not been seen in the pass above, its absent row would look like
  // one that has not arrived yet.
  remove(*f.store, 4);                     // seen, then gone
  f.store->add_pending_delete(3);          // being deleted
  // 599.9 s and 0.1 s make exactly 600 s, so the limit itself already counts as too old.
  f.now += nanoseconds(100'000'000);       // 600 s after posting
  f.poster->withdraw_stale();
  // The first name is from the earlier pass; this pass adds 1, 3 and 4 in ascending order.
  EXPECT_EQ(f.notifier->withdrawn,
            (std::vector<std::string>{"notification-2", "notification-1", "notification-3",
                                      "notification-4"}));
  EXPECT_TRUE(f.poster->posted().empty());
}

TEST(AlertPosterTest, ReadAtPostingIsWithdrawnAtTheNextChangeAndAClockGoingBackKeeps) {
  Fixture f;
  upsert(*f.store, 5);
  ASSERT_TRUE(f.store->apply_sync_page({}, "c", {.read_watermark = 5}));
  // The row is already read, yet the alert is still posted, and it is withdrawn only by the next
  // pruning pass.
  f.poster->post(alert(5));
  f.poster->post(alert(6));
  EXPECT_TRUE(f.poster->posted().at(5).seen);
  // Alert 6 now has an age of -10 s, which must not be taken for an expired one.
  f.now -= seconds(10);
  f.poster->withdraw_stale();
  EXPECT_EQ(f.notifier->withdrawn, std::vector<std::string>{"notification-5"});
  EXPECT_EQ(f.poster->posted().count(6), 1u);
}

TEST(AlertPosterTest, SignedOutPostsNothingAndSigningOutWithdrawsAllInAscendingOrder) {
  Fixture f;
  f.poster->set_enabled(false);
  // An alert that comes while posting is off is dropped, not kept for later.
  f.poster->post(alert(1));
  EXPECT_TRUE(f.notifier->sent.empty());
  EXPECT_TRUE(f.poster->posted().empty());

  f.poster->set_enabled(true);
  // Posted out of order on purpose, so the ascending withdrawal below cannot be mere posting
  // order.
  for (std::uint64_t id : {30u, 10u, 20u}) f.poster->post(alert(id));
  f.poster->post(alert(10, "again"));  // replaces the entry, same desktop id
  EXPECT_EQ(f.notifier->sent.back().id, "notification-10");
  // Four alerts were sent but only three entries exist, since the second alert with id 10 took the
  // place of the first.
  EXPECT_EQ(f.poster->posted().size(), 3u);
  f.poster->set_enabled(false);
  EXPECT_EQ(f.notifier->withdrawn,
            (std::vector<std::string>{"notification-10", "notification-20", "notification-30"}));
  f.poster->set_enabled(true);
  // Turning posting on again sends nothing anew: the four are 30, 10, 20 and the repeated 10.
  EXPECT_EQ(f.notifier->sent.size(), 4u);
}

TEST(AlertPosterTest, AlertsFromAnyThreadArePostedOnTheMainContext) {
  Fixture f;
  auto listener = f.poster->listener();
  // The thread has finished before the next check, so an empty list there shows that the alert was
  // queued for the main context and not sent from the calling thread.
  std::thread([&] { listener->alert(alert(7)); }).join();
  EXPECT_TRUE(f.notifier->sent.empty());
  ASSERT_TRUE(pump_until([&] { return f.notifier->sent.size() == 1; }));
  EXPECT_EQ(f.notifier->sent[0].id, "notification-7");
}

TEST(AlertingAttach, ControllerOnceAnEntryIsFoundAndOneWarningPerTransition) {
  LogCapture log;
  Alerting alerting;
  auto store = store_with({});
  // Counts how often each half of the wiring is used, so a second subscription would show. The
  // kept handler lets the test play a store change itself.
  int bridges = 0, subscriptions = 0;
  std::function<void()> prune;
  Alerting::Wiring wiring{store,
                          [&](std::function<void()> h) {
                            ++bridges;
                            prune = std::move(h);
                            return std::make_shared<int>(0);
                          },
                          [&](std::shared_ptr<AlertListener>) {
                            ++subscriptions;
                            return std::shared_ptr<Subscription>();
                          }};
  auto absent = std::make_shared<RecordingNotifier>();
  absent->present = false;
  const char* warning = "no desktop entry for this app id; alerting is off";
  // Two attempts without an entry are a single transition, so the log holds one warning.
  EXPECT_FALSE(alerting.attach(wiring, absent, system_monotonic, true));
  EXPECT_FALSE(alerting.attach(wiring, absent, system_monotonic, true));
  EXPECT_EQ(log.count(G_LOG_LEVEL_WARNING, warning), 1);
  EXPECT_EQ(alerting.state(), ports::AlertingState::EntryAbsent);
  EXPECT_FALSE(alerting.poster());

  auto present = std::make_shared<RecordingNotifier>();
  EXPECT_TRUE(alerting.attach(wiring, present, system_monotonic, true));
  // An attach while a controller exists succeeds without wiring again, and the notifier passed
  // here is not taken up.
  EXPECT_TRUE(alerting.attach(wiring, std::make_shared<RecordingNotifier>(), system_monotonic, true));
  EXPECT_EQ(bridges, 1);
  EXPECT_EQ(subscriptions, 1);
  auto poster = alerting.poster();
  ASSERT_TRUE(poster);
  // Going from present to absent is a new transition, so it warns a second time, but the poster
  // already made is kept.
  EXPECT_FALSE(alerting.attach(wiring, absent, system_monotonic, true));
  EXPECT_EQ(log.count(G_LOG_LEVEL_WARNING, warning), 2);
  EXPECT_EQ(alerting.poster(), poster);  // the controller stays

  poster->post(alert(1));
  upsert(*store, 1);
  ASSERT_TRUE(store->apply_sync_page({}, "c", {.read_watermark = 1}));
  // Calls the handler that attach gave to the bridge. The withdrawal reaches the first notifier
  // that had an entry.
  prune();
  EXPECT_EQ(present->withdrawn, std::vector<std::string>{"notification-1"});
}

TEST(DesktopNotifierEntry, ByteExactIdAmongInstalledApplications) {
  seams::DesktopNotifier notifier("com.nimbetapp.Nimbet");
  EXPECT_FALSE(notifier.entry_present());
  // Two near misses: one differs only in the case of a letter, the other merely starts with the
  // id.
  write_desktop_file("com.nimbetapp.nimbet.desktop");
  write_desktop_file("com.nimbetapp.Nimbet.Other.desktop");
  // Gives GIO's file monitoring time to notice the new files; without it the check below could
  // pass only because the list of applications was still the old one.
  pump_for(500ms);
  EXPECT_FALSE(notifier.entry_present());
  write_desktop_file("com.nimbetapp.Nimbet.desktop");
  EXPECT_TRUE(pump_until([&] { return notifier.entry_present(); }));
  write_desktop_file("com.nimbetapp.Nimbet.desktop", false);
  EXPECT_TRUE(pump_until([&] { return !notifier.entry_present(); }));
}

// What the freedesktop daemon receives (GIO's backend when nothing owns org.gtk.Notifications).
class FreedesktopPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    test_application();
    // With an owner for this name GIO would choose its other backend, for the rest of the process,
    // and the daemon would receive nothing.
    ASSERT_FALSE(name_has_owner("org.gtk.Notifications"));
  }
  // The (summary, body) of every Notify the daemon received.
  static std::vector<std::pair<std::string, std::string>> notified() {
    auto calls = mock_calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify");
    std::vector<std::pair<std::string, std::string>> out;
    for (GVariant* c : calls) {
      const gchar *summary = nullptr, *body = nullptr;
      // In a Notify call argument 3 is the summary and 4 the body. Both are borrowed from the
      // call, so they are copied into strings before the calls are freed.
      g_variant_get_child(c, 3, "&s", &summary);
      g_variant_get_child(c, 4, "&s", &body);
      out.emplace_back(summary, body);
    }
    free_calls(calls);
    return out;
  }
};

constexpr const char* kHostile = "<a href='file:///'>x</a> & <b>";

// The same body goes to two daemons in turn, so the choice has to follow the current owner of the
// name and not the first answer.
TEST_F(FreedesktopPeer, AMarkupServerGetsTheBodyEscapedAndPlainServersGetItAsIs) {
  seams::DesktopNotifier notifier("com.nimbetapp.Nimbet");
  {
    auto daemon = start_notification_daemon("body body-markup");
    ASSERT_TRUE(daemon);
    // An unknown answer also leads to escaping, so without this wait the test could not tell a
    // markup server from one that has not answered.
    ASSERT_TRUE(pump_until([] { return seams::freedesktop_reads_markup() == true; }));
    notifier.send(seams::alert_notification(alert(1, kHostile)));
    ASSERT_TRUE(pump_until([&] { return notified().size() == 1; }));
    EXPECT_EQ(seams::notification_peer(), seams::NotificationPeer::Freedesktop);
    EXPECT_EQ(notified()[0], (std::pair<std::string, std::string>{
                                 "title 1", "&lt;a href='file:///'&gt;x&lt;/a&gt; &amp; &lt;b&gt;"}));
  }
  {
    auto daemon = start_notification_daemon("body");
    ASSERT_TRUE(daemon);
    // The new owner's answer replaces the old one's.
    ASSERT_TRUE(pump_until([] { return seams::freedesktop_reads_markup() == false; }));
    notifier.send(seams::alert_notification(alert(2, kHostile)));
    // Each daemon has a log of its own, so the count starts again at one.
    ASSERT_TRUE(pump_until([&] { return notified().size() == 1; }));
    EXPECT_EQ(notified()[0].second, kHostile);
  }
}

// How many times the server that owns the name now was asked its capabilities.
int capability_questions() {
  auto calls = mock_calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "GetCapabilities");
  const int n = static_cast<int>(calls.size());
  free_calls(calls);
  return n;
}

// The delayed answer opens a window in which alerts go out with the server's abilities still
// unknown. The test checks the loop's pauses, the bodies sent in that window, the body once the
// answer is in, and the number of questions.
TEST_F(FreedesktopPeer, ASlowServerIsAskedOncePerOwnerAndNoAlertWaitsForItsAnswer) {
  seams::DesktopNotifier notifier("com.nimbetapp.Nimbet");
  // A server that answers what it reads only after 3 s, and does not read markup.
  auto slow = start_peer_script("slow_notifications", "org.freedesktop.Notifications", {"body", "3"});
  ASSERT_TRUE(slow);
  ASSERT_TRUE(pump_until([] { return !seams::freedesktop_reads_markup(); }));  // an earlier owner's is gone
  // Five alerts, one every 50 ms, while a 10 ms beat records the main loop's longest pause.
  struct Run {
    // Shared with both timers through a plain pointer, because GLib's callbacks cannot capture.
    seams::DesktopNotifier* notifier;
    std::vector<bool> answered;  // whether the server's answer was known when each alert went out
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
  } run{&notifier};
  const guint beat = g_timeout_add(10, +[](gpointer p) -> gboolean {
    auto* r = static_cast<Run*>(p);
    const auto now = std::chrono::steady_clock::now();
    // A call that blocks the loop delays the next beat, so it appears here as a long gap; an
    // undisturbed loop gives gaps of about 10 ms.
    r->longest = std::max(r->longest, now - r->last);
    r->last = now;
    return G_SOURCE_CONTINUE;
  }, &run);
  g_timeout_add(50, +[](gpointer p) -> gboolean {
    auto* r = static_cast<Run*>(p);
    // Noted just before the send, so entry i describes what was known when alert i went out.
    r->answered.push_back(seams::freedesktop_reads_markup().has_value());
    const auto n = static_cast<std::uint64_t>(r->answered.size());
    r->notifier->send(seams::alert_notification(alert(n, kHostile)));
    // Five alerts at 50 ms take about 250 ms, far less than the server's 3 s.
    return n < 5 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }, &run);
  ASSERT_TRUE(pump_until([&] { return run.answered.size() == 5; }));
  // Lets the beat run once more after the fifth alert, so that a pause caused by that one is
  // counted too.
  pump_for(50ms);
  g_source_remove(beat);
  // No alert waited for the answer: a question that blocks held the loop up to its limit (1 s) or
  // until the answer (3 s) for every alert.
  EXPECT_LT(run.longest, 1s);
  ASSERT_TRUE(pump_until([&] { return notified().size() == 5; }));
  // While the answer is unknown the body is escaped.
  const auto bodies = notified();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // An alert sent after the answer was known is left out, so a slow run does not fail here.
    if (!run.answered[i]) EXPECT_EQ(bodies[i].second, seams::escape_markup(kHostile)) << i;
  }
  // The answer comes once, and then holds for this owner.
  ASSERT_TRUE(pump_until([] { return seams::freedesktop_reads_markup() == false; }));
  notifier.send(seams::alert_notification(alert(6, kHostile)));
  ASSERT_TRUE(pump_until([&] { return notified().size() == 6; }));
  // Now that the server is known not to read markup, the body goes out unescaped.
  EXPECT_EQ(notified()[5].second, kHostile);
  // Six alerts led to one question, so the answer is kept and not asked for again with each alert.
  EXPECT_EQ(capability_questions(), 1);

  // Another owner of the name is asked again, once.
  slow.reset();
  auto next = start_peer_script("slow_notifications", "org.freedesktop.Notifications", {"body body-markup", "0"});
  ASSERT_TRUE(next);
  ASSERT_TRUE(pump_until([] { return seams::freedesktop_reads_markup() == true; }));
  for (std::uint64_t id : {7u, 8u}) notifier.send(seams::alert_notification(alert(id, kHostile)));
  ASSERT_TRUE(pump_until([&] { return notified().size() == 2; }));
  EXPECT_EQ(notified()[1].second, seams::escape_markup(kHostile));
  // The count comes from the new server's log alone, so it is one and not two.
  EXPECT_EQ(capability_questions(), 1);
}

// Joins the poster, with a hand-moved clock, to the desktop notifier and a daemon, so the
// withdrawal by age is checked as a call on the bus.
TEST_F(FreedesktopPeer, PostedPrunedAndWithdrawnThroughTheDaemon) {
  auto daemon = start_notification_daemon("body body-markup actions");
  ASSERT_TRUE(daemon);
  auto store = store_with({});
  nanoseconds now = seconds(50);
  auto notifier = std::make_shared<seams::DesktopNotifier>("com.nimbetapp.Nimbet");
  auto poster = std::make_shared<AlertPoster>(store, notifier, [&] { return now; }, true);
  poster->post(alert(9, "", api::Priority::high));
  ASSERT_TRUE(pump_until([&] { return notified().size() == 1; }));
  auto calls = mock_calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify");
  const gchar* body = nullptr;
  g_variant_get_child(calls[0], 4, "&s", &body);
  EXPECT_STREQ(body, "");
  // Argument 6 of Notify is the dictionary of hints. It comes with a reference of its own,
  // released below.
  GVariant* hints = g_variant_get_child_value(calls[0], 6);
  guchar urgency = 0;
  EXPECT_TRUE(g_variant_lookup(hints, "urgency", "y", &urgency));
  EXPECT_EQ(urgency, 1);  // GIO sends high as normal urgency; urgent alone is critical
  g_variant_unref(hints);
  free_calls(calls);
  pump_for(300ms);  // GIO learns the daemon's id for the notification from the reply

  // The store never held row 9, so only the age of 600 s can withdraw this alert.
  now += seconds(600);
  poster->withdraw_stale();
  EXPECT_TRUE(pump_until([&] {
    auto closes =
        mock_calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "CloseNotification");
    bool done = closes.size() == 1;
    free_calls(closes);
    return done;
  }));
}

}  // namespace
}  // namespace nimbet::app
