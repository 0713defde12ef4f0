/*
 * Exercises the core object and its shared state: label cleaning, the registration decision,
 * account resets, the derived connection status, and the delivery of alerts and history events.
 * The tests of the core build a CoreFixture, act on the core or directly on its state(), then
 * compare state, store contents and listener counts. Wake-ups are seen through a WakeProbe, which
 * is set up before the action and read after the loop has run. Listener calls need no loop run:
 * they are counted right after the action. Table tests of the core use a new fixture for each row,
 * except the list of status steps, where each row builds on the one before.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "store_test_support.hpp"

namespace nimbet {
namespace {

using test::CoreFixture;
using test::Counter;
using test::WakeProbe;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The order under test is trim, cut to max characters, then trim the end that the cut exposed.
// When nothing is left the result is absent, not an empty string.
TEST(ClampLabel, TrimsUnicodeWhiteSpaceCutsAndTrimsAgain) {
  struct Case {
    std::optional<std::string> in;
    std::size_t max;
    std::optional<std::string> out;
  };
  // Two rows fix the order of the steps. With 3 spaces and 150 letters at max 100, cutting first
  // would leave only 97 letters. With 98 letters, two white-space characters and "bbbb", the cut
  // keeps 100 characters, of which the last two are white space, so 98 remain.
  const std::vector<Case> cases = {
      {std::nullopt, 255, std::nullopt},
      {"", 255, std::nullopt},
      {"  \t\r\n\v\f ", 255, std::nullopt},
      {"  host  ", 255, "host"},
      // No-break space, em space, ideographic space, next line, line and paragraph separators.
      {"\u00a0\u2003host\u3000", 255, "host"},
      {"\u0085\u2028host name\u2029\u202f\u205f\u1680", 255, "host name"},
      // Zero-width space and byte-order mark are not white space.
      {"\u200bhost\ufeff", 255, "\u200bhost\ufeff"},
      {repeat("a", 300), 255, repeat("a", 255)},
      {repeat("a", 255), 255, repeat("a", 255)},
      // Characters are counted, not bytes.
      {repeat("\u00e9", 300), 255, repeat("\u00e9", 255)},
      {repeat("\U0001f600", 101), 100, repeat("\U0001f600", 100)},
      // Leading white space goes before the cut; the cut ends in white space, which goes too.
      {"  " + repeat("a", 98) + " \u3000bbbb", 100, repeat("a", 98)},
      {"   " + repeat("a", 150), 100, repeat("a", 100)},
      {"x", 0, std::nullopt},
      // A malformed byte is one character and not white space.
      {" \xff x ", 255, "\xff x"},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the input itself labels a failure. An absent input needs its own
    // text because an empty optional must not be dereferenced.
    EXPECT_EQ(clamp_label(c.in, c.max), c.out) << (c.in ? *c.in : "<absent>") << " max " << c.max;
  }
}

TEST(CoreObject, SetDeviceInfoCleansTheNameAndMarksRegistrationDirty) {
  CoreFixture f;
  // The probe must be in place before the call whose wake it is meant to see, and the loop must
  // run before fired() is read.
  WakeProbe woke(f.loop, f.core->state().registration_dirty.waker());
  f.core->set_device_info("dev", AppType::linux, "  " + repeat("n", 300));
  f.loop.run();
  EXPECT_TRUE(woke.fired());
  EXPECT_TRUE(f.core->state().registration_dirty.is_set());
  auto device = f.core->device();
  // Stops the test here if there is no device, since the next line dereferences it.
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, repeat("n", 255));
  // Space, no-break space and space are all trimmed, so the device ends up with no name instead of
  // an empty one or the earlier one.
  f.core->set_device_info("dev", AppType::linux, " \u00a0 ");
  EXPECT_EQ(f.core->device()->name, std::nullopt);
}

// Without a device nothing can be registered, so even a forced registration is not needed. With
// one, it is needed when forced, when nothing is registered, or when the id, name or app type
// differs from the record.
TEST(CoreObject, RegistrationNeeded) {
  struct Case {
    const char* what;
    std::optional<DeviceInfo> device;
    std::optional<RegisteredDestination> registered;
    bool forced;
    bool needed;
  };
  DeviceInfo dev{.device_id = "dev", .name = "host", .app_type = AppType::linux};
  // Starts from the shared test destination and replaces just the three compared fields, so that
  // each row differs from its device only where its label says so.
  auto reg = [](std::string id, std::optional<std::string> name, AppType t) {
    auto r = test::destination(std::move(id));
    r.name = std::move(name);
    r.app_type = t;
    return r;
  };
  // The app type is compared exactly: two mac variants count as different, though both are for the
  // mac.
  DeviceInfo mac{.device_id = "dev", .name = "host", .app_type = AppType::mac_app_store};
  DeviceInfo unnamed{.device_id = "dev", .name = std::nullopt, .app_type = AppType::linux};
  // Names are compared as optionals and with case. "Host" against "host" needs a registration, and
  // so does a name on one side only, while two absent names match.
  const std::vector<Case> cases = {
      {"no device", std::nullopt, std::nullopt, false, false},
      {"no device, forced", std::nullopt, std::nullopt, true, false},
      {"nothing registered", dev, std::nullopt, false, true},
      {"matching", dev, reg("dev", "host", AppType::linux), false, false},
      {"matching, forced", dev, reg("dev", "host", AppType::linux), true, true},
      {"other id", dev, reg("dev2", "host", AppType::linux), false, true},
      {"other type", dev, reg("dev", "host", AppType::windows), false, true},
      {"other mac variant", mac, reg("dev", "host", AppType::mac_developer_id), false, true},
      {"same mac variant", mac, reg("dev", "host", AppType::mac_app_store), false, false},
      {"name differs in case", dev, reg("dev", "Host", AppType::linux), false, true},
      {"name absent on one side", dev, reg("dev", std::nullopt, AppType::linux), false, true},
      {"both names absent", unnamed, reg("dev", std::nullopt, AppType::linux), false, false},
  };
  for (const Case& c : cases) {
    CoreFixture f;
    // A row without a device leaves the core as created. The name passes through the cleaning in
    // set_device_info, which leaves "host" unchanged.
    if (c.device) f.core->set_device_info(c.device->device_id, c.device->app_type, c.device->name);
    if (c.registered) test::register_destination(*f.core, *c.registered);
    // Sets the flag itself instead of calling force_registration(), so a row can ask for either
    // value. The dirty signal does not decide the answer: set_device_info raises it, yet the
    // "matching" row expects false.
    f.core->state().registration_forced.store(c.forced);
    EXPECT_EQ(f.core->state().registration_needed(), c.needed) << c.what;
  }
}

TEST(CoreObject, ForcedRegistrationStaysNeededUntilTheDriverClearsTheFlag) {
  CoreFixture f;
  f.core->set_device_info("dev", AppType::linux, "host");
  // The default destination has to match the device set above; otherwise registration would be
  // needed even without the force.
  test::register_destination(*f.core, test::destination());
  // set_device_info has already raised this signal. Taking it here means that the later is_set()
  // can only be true because of force_registration().
  f.core->state().registration_dirty.take();
  EXPECT_FALSE(f.core->state().registration_needed());
  WakeProbe woke(f.loop, f.core->state().registration_dirty.waker());
  f.core->force_registration();
  f.loop.run();
  EXPECT_TRUE(woke.fired());
  EXPECT_TRUE(f.core->state().registration_dirty.is_set());
  EXPECT_TRUE(f.core->state().registration_needed());
  EXPECT_TRUE(f.core->state().registration_needed());  // asking does not clear the force
  // Stands in for the driver. With the flag down the answer rests on the comparison again, and the
  // record still matches the device.
  f.core->state().registration_forced.store(false);
  EXPECT_FALSE(f.core->state().registration_needed());
}

TEST(CoreObject, NudgeWakesEveryDriver) {
  CoreFixture f;
  WakeProbe channel(f.loop, f.core->state().channel_wake.waker());
  WakeProbe registration(f.loop, f.core->state().registration_dirty.waker());
  WakeProbe settings(f.loop, f.core->state().settings_dirty.waker());
  f.core->nudge_drivers();
  f.loop.run();
  EXPECT_TRUE(channel.fired() && registration.fired() && settings.fired());
  // Being woken does not consume a signal. All three are still set after the loop has run, and
  // stay so until somebody takes them.
  EXPECT_TRUE(f.core->state().channel_wake.is_set() && f.core->state().registration_dirty.is_set() &&
              f.core->state().settings_dirty.is_set());
}

TEST(CoreObject, CreateStartsWithTheRememberedAlertDestination) {
  CoreFixture f;
  EXPECT_EQ(f.core->state().alert_destination_id.load(), 0);
  // Goes straight to the store, bypassing the running core, so the id can reach the second core
  // only by being read when that core is created over the same store.
  ASSERT_TRUE(f.store->set_alert_destination_id(77));
  auto again = Nimbet::create(Config::default_config(), f.http, f.credentials, f.store, f.loop.timer, f.connector);
  EXPECT_EQ(again->state().alert_destination_id.load(), 77);
  EXPECT_EQ(again->state().config.api_version, "2");
  EXPECT_FALSE(again->state().config.allow_plaintext);
}

// A core with everything an account leaves behind: a token, a registration, a save outcome, rows, a
// write in flight, a pending edit and pause, and listeners on all of it.
struct AccountFixture : CoreFixture {
  Counter save_status, registration, store_changes;
  // Members are destroyed in reverse order, so the subscriptions end before the counters that own
  // their listeners, and the base with the core and store goes last. Keep this declared after the
  // counters.
  std::shared_ptr<Subscription> subs[3];
  // Gets one entry for each store notification, telling whether the reset lock was free at that
  // moment.
  std::vector<bool> lock_free_in_store_listener;

  // The order matters: first the account state is filled, then the signals raised by that are
  // taken, and the listeners come last. The tests therefore start with counters at zero and with
  // the registration and settings signals down.
  AccountFixture() {
    core->state().bearer.set_token("t1");
    core->set_device_info("dev", AppType::linux, "host");
    test::register_destination(*core, test::destination());
    // Any value but 0 would do: a reset has to bring the revision back to 0, which would not show
    // from a fresh counter.
    core->state().settings_revision_counter.store(3);
    // An edit with no fields set still counts as a pending edit, which is what the reset tests
    // look for.
    core->edit_settings(SettingsEdit{});
    core->request_pause(true);
    // Moves the save status away from its default, so that a reset is a real change and notifies
    // the save-status listener.
    core->state().mark_save_failed();
    test::put(*store, {test::record(1), test::record(2)});
    // Row 2 is the write in flight. A reset must drop this mark along with the rows, or it would
    // hide a row that arrives later with the same id.
    store->add_pending_delete(2);
    core->state().registration_dirty.take();
    core->state().settings_dirty.take();
    subs[0] = core->subscribe_save_status(save_status.listener);
    subs[1] = core->subscribe_registration(registration.listener);
    store_changes.probe = [this] {
      // Only asks whether the lock is free. It is released at once, so that whatever runs after
      // the listener can take it.
      bool free = core->state().reset_lock.try_lock();
      if (free) core->state().reset_lock.unlock();
      lock_free_in_store_listener.push_back(free);
    };
    subs[2] = store->subscribe(store_changes.listener);
  }
  // Empty means no rows and no stored cursor. A failed listing counts as not empty, so a read
  // error cannot pass for a successful reset.
  bool store_empty() {
    auto rows = store->list(InboxFilter{});
    return rows && rows->empty() && store->cursor().value() == std::nullopt;
  }
};

TEST(AccountReset, StaleRejectionChangesNothing) {
  AccountFixture f;
  // The held token is "t1", so a refusal of "t0" concerns an earlier one and must have no effect,
  // not even a record with the credentials.
  f.core->reject_bearer(AuthFailure::Unauthorized, "t0");
  EXPECT_TRUE(f.core->state().bearer.is_set());
  EXPECT_TRUE(f.credentials->rejections.empty());
  EXPECT_EQ(f.core->state().session_epoch.load(), 0u);
  EXPECT_TRUE(f.core->state().registered());
  EXPECT_EQ(f.save_status.calls + f.registration.calls + f.store_changes.calls, 0);
  EXPECT_FALSE(f.store_empty());
}

// Refusing the held token clears the slot, tells the credentials, and resets the account state
// with one step of the epoch. Repeating the refusal must do none of this again.
TEST(AccountReset, RejectionOfTheCurrentTokenResetsTheAccountStateOnce) {
  AccountFixture f;
  WakeProbe epoch(f.loop, f.core->state().epoch_waker);
  WakeProbe settings(f.loop, f.core->state().settings_dirty.waker());
  f.core->reject_bearer(AuthFailure::Unauthorized, "t1");
  f.loop.run();
  EXPECT_EQ(f.core->state().bearer.get().error().kind, NimbetError::Kind::NoBearer);
  EXPECT_EQ(f.credentials->rejections, std::vector<AuthFailure>{AuthFailure::Unauthorized});
  EXPECT_EQ(f.core->state().session_epoch.load(), 1u);
  EXPECT_FALSE(f.core->state().registered());
  EXPECT_EQ(f.core->state().settings_revision(), 0u);
  EXPECT_EQ(f.core->save_status(), SaveStatus{});
  EXPECT_EQ(f.save_status.calls, 1);
  EXPECT_EQ(f.registration.calls, 1);
  // The store may notify several times while it is being cleared, so only a lower bound is checked
  // here, unlike the exact counts above.
  EXPECT_GE(f.store_changes.calls, 1);
  EXPECT_TRUE(f.store_empty());
  EXPECT_EQ(f.store->notification(1).value(), std::nullopt);
  EXPECT_TRUE(epoch.fired() && settings.fired());
  EXPECT_TRUE(f.core->state().channel_wake.is_set() && f.core->state().registration_dirty.is_set() &&
              f.core->state().settings_dirty.is_set());
  // The same account may sign in again: its pending edit and pause stay.
  EXPECT_TRUE(f.core->state().settings_edit.get().has_value());
  EXPECT_EQ(f.core->state().pending_pause.get(), true);
  // The device information survives; the write in flight does not.
  EXPECT_TRUE(f.core->device());
  // Row 2 had a pending delete before the reset. That it can be read once put back shows that the
  // mark went with the old rows.
  test::put(*f.store, {test::record(2)});
  EXPECT_TRUE(f.store->notification(2).value().has_value());

  // A second refusal of the same token is stale now.
  f.core->reject_bearer(AuthFailure::Unauthorized, "t1");
  // The first refusal emptied the slot, so "t1" no longer matches a held token and both counts
  // stay at 1.
  EXPECT_EQ(f.credentials->rejections.size(), 1u);
  EXPECT_EQ(f.core->state().session_epoch.load(), 1u);
}

// Differs from a rejected bearer in what the user had not yet sent: after a sign-out the edit and
// pause must not be carried into a later session.
TEST(AccountReset, SignOutDropsThePendingEditAndPause) {
  AccountFixture f;
  f.core->state().reset_account_state(AccountReset::SignOut);
  EXPECT_EQ(f.core->state().settings_edit.get(), std::nullopt);
  EXPECT_EQ(f.core->state().pending_pause.get(), std::nullopt);
  EXPECT_FALSE(f.core->state().settings_work_ready());
  EXPECT_EQ(f.core->state().session_epoch.load(), 1u);
  EXPECT_TRUE(f.store_empty());
  // The bearer slot is the caller's business.
  EXPECT_TRUE(f.core->state().bearer.is_set());
}

// Listeners hear of changes, and here the save status is already the default and nothing is
// registered. Drivers are woken regardless, because the epoch has moved and they must notice.
TEST(AccountReset, ResetOfAnIdleAccountNotifiesNobodyButStillWakesTheDrivers) {
  CoreFixture f;
  Counter save_status, registration;
  auto s1 = f.core->subscribe_save_status(save_status.listener);
  auto s2 = f.core->subscribe_registration(registration.listener);
  WakeProbe channel(f.loop, f.core->state().channel_wake.waker());
  WakeProbe reg(f.loop, f.core->state().registration_dirty.waker());
  WakeProbe settings(f.loop, f.core->state().settings_dirty.waker());
  f.core->state().reset_account_state(AccountReset::BearerRejected);
  f.loop.run();
  EXPECT_EQ(save_status.calls + registration.calls, 0);
  EXPECT_EQ(f.core->state().session_epoch.load(), 1u);
  EXPECT_TRUE(channel.fired() && reg.fired() && settings.fired());
}

TEST(AccountReset, StoreListenersRunWithTheResetLockReleased) {
  AccountFixture f;
  f.core->state().reset_account_state(AccountReset::SignOut);
  f.core->state().reset_for_new_account();
  // Without this check an empty list would pass the loop below with nothing verified.
  ASSERT_FALSE(f.lock_free_in_store_listener.empty());
  for (bool free : f.lock_free_in_store_listener) EXPECT_TRUE(free);
}

// This reset goes further than the store rows: it also clears the quiet window and the alert
// destination, in memory and in the store. It leaves the registration record and the epoch alone.
TEST(AccountReset, NewAccountStartsWithoutThePreviousAccountsState) {
  AccountFixture f;
  ASSERT_TRUE(f.store->save_quiet_window("21:00", "06:00"));
  f.core->state().remember_alert_destination(9);
  // Replaces the failed outcome from the fixture with a save under way, which the reset must bring
  // back to idle with no outcome.
  f.core->state().mark_save_pending();
  WakeProbe bearer(f.loop, f.core->state().bearer_waker);
  WakeProbe topic(f.loop, f.core->state().alerts_topic_waker);
  f.core->state().reset_for_new_account();
  f.loop.run();
  EXPECT_TRUE(f.store_empty());
  EXPECT_EQ(f.store->quiet_window().value(), std::nullopt);
  EXPECT_EQ(f.core->state().alert_destination_id.load(), 0);
  EXPECT_EQ(f.store->alert_destination_id().value(), std::nullopt);
  EXPECT_TRUE(bearer.fired() && topic.fired());
  EXPECT_TRUE(f.core->state().registration_dirty.is_set());
  // The previous account's edit and pause are gone, and the status no longer shows a save under way.
  EXPECT_EQ(f.core->state().settings_edit.get(), std::nullopt);
  EXPECT_EQ(f.core->state().pending_pause.get(), std::nullopt);
  EXPECT_EQ(f.core->save_status().phase, SavePhase::Idle);
  EXPECT_EQ(f.core->save_status().outcome, std::nullopt);
  // Registration record and epoch are left to the registration driver.
  EXPECT_TRUE(f.core->state().registered());
  EXPECT_EQ(f.core->state().session_epoch.load(), 0u);
}

// The channel decides first: offline and connecting hide everything else. Only when it is up does
// a running sync count, and only when no sync runs does the failure of the last pass show as
// Behind.
TEST(ConnectionStatus, DerivedFromChannelStateSyncingAndTheLastPass) {
  struct Case {
    ChannelState channel;
    bool syncing;
    bool last_pass_failed;
    ConnectionStatus status;
  };
  const std::vector<Case> cases = {
      {ChannelState::Offline, false, false, ConnectionStatus::Offline},
      {ChannelState::Offline, true, false, ConnectionStatus::Offline},
      {ChannelState::Offline, false, true, ConnectionStatus::Offline},
      {ChannelState::Connecting, true, false, ConnectionStatus::Connecting},
      {ChannelState::Connecting, false, true, ConnectionStatus::Connecting},
      {ChannelState::Up, false, false, ConnectionStatus::Live},
      {ChannelState::Up, true, false, ConnectionStatus::Syncing},
      {ChannelState::Up, true, true, ConnectionStatus::Syncing},
      {ChannelState::Up, false, true, ConnectionStatus::Behind},
  };
  for (const Case& c : cases) {
    CoreFixture f;
    f.core->state().set_channel_state(c.channel);
    // A completed pass records the outcome, and a second start then leaves a pass running where
    // the row asks for one. For Up with both flags true the failure is recorded, but the running
    // sync hides it, giving Syncing.
    f.core->state().sync_started();
    f.core->state().sync_finished(c.last_pass_failed);
    if (c.syncing) f.core->state().sync_started();
    EXPECT_EQ(f.core->connection_status(), c.status)
        << static_cast<int>(c.channel) << " " << c.syncing << " " << c.last_pass_failed;
  }
}

TEST(ConnectionStatus, ListenersAreToldOnlyOfChanges) {
  CoreFixture f;
  Counter status;
  auto sub = f.core->subscribe_status(status.listener);
  NimbetState& state = f.core->state();
  struct Step {
    const char* what;
    std::function<void()> act;
    ConnectionStatus status;
    // The count is cumulative, so a step that changes nothing repeats the number of the row
    // before.
    int calls;  // the listener's calls so far
  };
  // All rows act on one state, so their order cannot be changed. Two starts followed by one finish
  // give Live, so syncing is a flag and not a count. sync_finished() without an argument keeps the
  // last outcome: after the failure it returns to Behind, and only sync_finished(false) clears
  // that.
  const std::vector<Step> steps = {
      {"up", [&] { state.set_channel_state(ChannelState::Up); }, ConnectionStatus::Live, 1},
      {"up again", [&] { state.set_channel_state(ChannelState::Up); }, ConnectionStatus::Live, 1},
      {"sync", [&] { state.sync_started(); }, ConnectionStatus::Syncing, 2},
      {"sync again", [&] { state.sync_started(); }, ConnectionStatus::Syncing, 2},
      {"done", [&] { state.sync_finished(); }, ConnectionStatus::Live, 3},
      {"done again", [&] { state.sync_finished(); }, ConnectionStatus::Live, 3},
      // A failed pass is a change once; a pass dropped before its end leaves the record as it was.
      {"failed", [&] { state.sync_finished(true); }, ConnectionStatus::Behind, 4},
      {"failed again", [&] { state.sync_finished(true); }, ConnectionStatus::Behind, 4},
      {"sync after the failure", [&] { state.sync_started(); }, ConnectionStatus::Syncing, 5},
      {"dropped", [&] { state.sync_finished(); }, ConnectionStatus::Behind, 6},
      {"succeeded", [&] { state.sync_finished(false); }, ConnectionStatus::Live, 7},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(f.core->connection_status(), step.status) << step.what;
    EXPECT_EQ(status.calls, step.calls) << step.what;
  }
}

// When a run ends, its guard sets the channel to offline unless the epoch has moved and a token is
// held. In that case the channel state belongs to the new account's run and must not be
// overwritten.
TEST(ConnectionStatus, ChannelStateGuardAtTheEndOfARun) {
  struct Case {
    const char* what;
    bool epoch_moved;
    bool token_held;
    ChannelState before;
    ChannelState after;
    int notified;
  };
  const std::vector<Case> cases = {
      {"same account", false, true, ChannelState::Up, ChannelState::Offline, 1},
      {"new account took over", true, true, ChannelState::Connecting, ChannelState::Connecting, 0},
      {"account reset, no token", true, false, ChannelState::Up, ChannelState::Offline, 1},
      {"already offline", false, false, ChannelState::Offline, ChannelState::Offline, 0},
  };
  for (const Case& c : cases) {
    CoreFixture f;
    if (c.token_held) f.core->state().bearer.set_token("t");
    f.core->state().set_channel_state(c.before);
    // Subscribed after the starting state is set, so the count covers only what the guard does.
    Counter status;
    auto sub = f.core->subscribe_status(status.listener);
    {
      // The guard gets the epoch as it is when the run starts. The closing brace below is the end
      // of the run: its destructor compares that value with the current epoch, so the increment
      // must come inside this block.
      ChannelStateGuard guard(f.core, f.core->state().session_epoch.load());
      if (c.epoch_moved) f.core->state().session_epoch.fetch_add(1);
    }
    EXPECT_EQ(f.core->state().connection.get().channel, c.after) << c.what;
    EXPECT_EQ(status.calls, c.notified) << c.what;
  }
}

struct RecordingAlerts final : AlertListener {
  std::string name;
  // Borrowed, not owned: the vector has to outlive every listener that writes to it.
  std::vector<std::string>* log;
  RecordingAlerts(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  void alert(Alert a) override {
    log->push_back(name + ":" + a.title);
    a.title = "changed";  // each listener has its own copy
  }
};

TEST(Alerts, SubscribingWakesTheTopicAndEveryListenerGetsItsCopyInOrder) {
  CoreFixture f;
  std::vector<std::string> log;
  WakeProbe topic(f.loop, f.core->state().alerts_topic_waker);
  auto a = f.core->subscribe_alerts(std::make_shared<RecordingAlerts>("a", &log));
  f.loop.run();
  EXPECT_TRUE(topic.fired());
  auto b = f.core->subscribe_alerts(std::make_shared<RecordingAlerts>("b", &log));
  f.core->state().publish_alert(
      Alert{.id = 1, .header = "", .title = "hello", .body = "", .priority = Priority::high});
  // Checked with no loop run in between, so publishing calls the listeners directly, in the order
  // they subscribed. The second entry would read "b:changed" if both shared one alert.
  EXPECT_EQ(log, (std::vector<std::string>{"a:hello", "b:hello"}));
  // Dropping a subscription removes its own listener only; the list is empty once the second one
  // is dropped too.
  a.reset();
  EXPECT_FALSE(f.core->state().alert_listeners.is_empty());
  b.reset();
  EXPECT_TRUE(f.core->state().alert_listeners.is_empty());
}

TEST(Alerts, RememberAndForgetTheDestination) {
  CoreFixture f;
  {
    WakeProbe topic(f.loop, f.core->state().alerts_topic_waker);
    f.core->state().remember_alert_destination(5);
    f.loop.run();
    EXPECT_TRUE(topic.fired());
    EXPECT_EQ(f.core->state().alert_destination_id.load(), 5);
    EXPECT_EQ(f.store->alert_destination_id().value(), 5);
  }
  {
    // The id already in force: the store is not touched and nobody is woken.
    ASSERT_TRUE(f.store->set_alert_destination_id(99));
    WakeProbe topic(f.loop, f.core->state().alerts_topic_waker);
    f.core->state().remember_alert_destination(5);
    f.loop.run();
    EXPECT_FALSE(topic.fired());
    // The 99 was planted behind the core's back. It would read 5 here if the call had written the
    // id again.
    EXPECT_EQ(f.store->alert_destination_id().value(), 99);
  }
  {
    WakeProbe topic(f.loop, f.core->state().alerts_topic_waker);
    // Clears both places: 0 stands for no destination in memory, and an absent value does so in
    // the store.
    f.core->state().forget_alert_destination();
    f.loop.run();
    EXPECT_TRUE(topic.fired());
    EXPECT_EQ(f.core->state().alert_destination_id.load(), 0);
    EXPECT_EQ(f.store->alert_destination_id().value(), std::nullopt);
  }
}

// The id is taken into force only if it could be saved, and an id that cannot be read at creation
// counts as none. In neither case does the failure stop the core.
TEST(Alerts, StoreFailuresLeaveTheIdInForceAndStartAtZero) {
  store_test::TempDir dir;
  // A store on disk, so that a second connection can damage it while the core still has it open.
  auto store = store_test::open_file_store(dir.file("store.sqlite"));
  CoreFixture f;
  auto core = Nimbet::create(Config::default_config(), f.http, f.credentials, store, f.loop.timer, f.connector);
  core->state().remember_alert_destination(5);
  {
    store_test::RawDb raw(dir.file("store.sqlite"));
    raw.exec("DROP TABLE sync_meta");
    raw.exec("DROP TABLE quiet_window");
  }
  WakeProbe topic(f.loop, core->state().alerts_topic_waker);
  // Saving 6 fails, so 5 stays in force and the topic is not woken for an id that would be lost on
  // the next start.
  core->state().remember_alert_destination(6);
  f.loop.run();
  EXPECT_FALSE(topic.fired());
  EXPECT_EQ(core->state().alert_destination_id.load(), 5);
  auto again = Nimbet::create(Config::default_config(), f.http, f.credentials, store, f.loop.timer, f.connector);
  EXPECT_EQ(again->state().alert_destination_id.load(), 0);
  // An unreadable quiet window gives the default bounds.
  test::register_destination(*again, test::destination());
  EXPECT_EQ(again->delivery_settings()->quiet_hours.start, "22:00");
  again->state().forget_alert_destination();
  EXPECT_EQ(again->state().alert_destination_id.load(), 0);
}

struct RecordingHistory final : HistoryListener {
  std::vector<std::string> log;
  void write_pending(std::int64_t id, bool pending) override {
    // "42+" means that a write for row 42 has started, "42-" that it has ended; the bulk form uses
    // "all" in place of the id.
    log.push_back(std::to_string(id) + (pending ? "+" : "-"));
  }
  void bulk_pending(bool pending) override { log.push_back(pending ? "all+" : "all-"); }
};

TEST(History, WritesInFlightReachEveryHistoryListener) {
  CoreFixture f;
  auto a = std::make_shared<RecordingHistory>();
  auto b = std::make_shared<RecordingHistory>();
  f.core->state().history_listeners.register_listener(a);
  auto id_b = f.core->state().history_listeners.register_listener(b);
  f.core->state().notify_write_pending(42, true);
  // Removing b between the two events shows that the id takes out just that listener: b misses
  // "all-", while a still gets it.
  f.core->state().history_listeners.unregister(id_b);
  f.core->state().notify_bulk_pending(false);
  EXPECT_EQ(a->log, (std::vector<std::string>{"42+", "all-"}));
  EXPECT_EQ(b->log, (std::vector<std::string>{"42+"}));
}

TEST(Subscriptions, OutliveTheCoreObjectHarmlessly) {
  // Held by pointer so that the whole fixture, core included, can be destroyed while the
  // subscription is still alive.
  auto f = std::make_unique<CoreFixture>();
  Counter c;
  auto sub = f->core->subscribe_account(c.listener);
  f->core->state().account_listeners.notify_changed();
  EXPECT_EQ(c.calls, 1);
  f.reset();
  // Ending the subscription now must not reach into the core's listener list, which is already
  // gone.
  sub.reset();
}

}  // namespace
}  // namespace nimbet
