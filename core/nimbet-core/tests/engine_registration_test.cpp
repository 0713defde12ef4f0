/*
 * Runs registration_task against scripted HTTP answers and a test clock, then checks start_backoff
 * and backoff_wait on their own. A test calls make() to build the engine and load the bearer
 * token, queues answers, and calls start() to set the device and let the task run until it has to
 * wait. Later steps move the clock, nudge, force or dirty the registration, and compare the
 * requests sent with the state kept in the core. Answers are queued before the step that lets
 * their request go out, because the loop runs straight through to them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signin_drivers_support.hpp"
#include "nimbet/auth.hpp"
#include "nimbet/backoff.hpp"
#include "nimbet/registration.hpp"

namespace nimbet {
namespace {

using namespace signin_drivers_test;
using Kind = NimbetError::Kind;

// A registration driver over a core with device information and a loaded bearer token.
struct Registration : ::testing::Test {
  // Filled only when make() is given a seed. Declared before engine, so it is destroyed after it.
  std::optional<SeededStore> seeded;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<FirstRandom> rng = std::make_shared<FirstRandom>();
  // The inner optional stays empty while the task runs, so a false *done means the driver is still
  // waiting for work.
  std::shared_ptr<std::optional<NimbetResult<>>> done;
  engine_test::Counter registration_calls;
  std::shared_ptr<Subscription> subscription;

  Engine& e() { return *engine; }
  // Has to run before start(), which uses the engine. A given seed fixes the jitter, so a test can
  // write retry times as plain numbers. A failed ASSERT leaves this helper only; the test body
  // still goes on.
  void make(std::optional<std::int64_t> seed = std::nullopt) {
    if (seed) seeded.emplace(*seed);
    engine = std::make_unique<Engine>(engine_test::test_config(), seeded ? seeded->store : nullptr);
    subscription = e().core->subscribe_registration(registration_calls.listener());
    auto token = e().loop.run_task(e().core->bearer_token());
    // The optional says that the task finished, the result inside it that the token was loaded.
    ASSERT_TRUE(token && *token);
  }
  // Also runs the loop, so on return an answer queued for the first POST has already been handled.
  void start(std::optional<std::string> name = "desk") {
    e().core->set_device_info("dev-1", AppType::linux, std::move(name));
    done = e().loop.start(registration_task(e().core, rng));
    e().loop.run();
  }
  void TearDown() override {
    // The driver does not end by itself in most of these tests. Cancelling here stops it while
    // rng, the counter and the store still exist.
    if (engine) engine->loop.executor.cancel_all();
  }
};

TEST_F(Registration, RegistersAndStoresTheAnswer) {
  make();
  e().http->push_json(200, destination_json(9, false, R"({"enabled":true,"end":"07:30","start":"22:15"})"));
  start();
  ASSERT_EQ(e().http->requests().size(), 1u);
  const auto& req = e().http->request(0);
  EXPECT_EQ(req.method, HttpMethod::Post);
  EXPECT_EQ(req.url, url("/destinations/register"));
  EXPECT_EQ(req.body, R"({"device":"dev-1","name":"desk","type":"linux"})");
  EXPECT_EQ(header(req, "authorization"), "Bearer tok");

  auto record = e().core->state().registered();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->device_id, "dev-1");
  EXPECT_EQ(record->name, "desk");
  EXPECT_EQ(record->settings.id, 9);
  EXPECT_EQ(record->settings.quiet_hours.start, "22:15");
  // The answer goes to two places: the record in memory and the quiet window in the store, which
  // keeps start and end in that order although the JSON names end first.
  EXPECT_EQ(e().store->quiet_window().value(), (QuietWindow{"22:15", "07:30"}));
  EXPECT_EQ(e().core->state().alert_destination_id.load(), 9);
  EXPECT_EQ(registration_calls.count(), 1);
  EXPECT_TRUE(e().core->state().settings_dirty.is_set());
  // Success does not end the task; it stays to serve later dirty marks and forced registrations.
  EXPECT_FALSE(*done);

  e().loop.advance(120'000);  // nothing more to do
  EXPECT_EQ(e().http->requests().size(), 1u);
}

TEST_F(Registration, DeviceWithoutNameSendsNoName) {
  make();
  e().http->push_json(200, destination_json());
  start(std::nullopt);
  EXPECT_EQ(e().http->request(0).body, R"({"device":"dev-1","type":"linux"})");
}

TEST_F(Registration, ServerErrorsBackOffFromTheSeed) {
  make(-1);  // jitter 924632
  for (int i = 0; i < 4; ++i) e().http->push(problem("server_error", 500));
  e().http->push_json(200, destination_json());
  start();
  Timeline t{e()};
  // The first POST went out inside start(), before the timeline existed, so it is entered by hand.
  t.sent = {0};
  t.run_until(60'000);
  // Each wait is the delay times 0.5 plus the jitter, here 1.424632, rounded down. Delays of 500,
  // 1000, 2000 and 4000 give waits of 712, 1424, 2849 and 5698 ms, and their running sums are
  // these times.
  EXPECT_EQ(t.sent, (std::vector<std::uint64_t>{0, 712, 2136, 4985, 10683}));
  EXPECT_TRUE(e().core->state().registered());
}

TEST_F(Registration, ANudgeRetriesAtOnceWithTheDelayBackAtTheStart) {
  make(-1);
  for (int i = 0; i < 5; ++i) e().http->push(problem("server_error", 500));
  start();
  Timeline t{e()};
  t.sent = {0};
  t.run_until(2236);  // POSTs at 0, 712, 2136; waiting 2849 ms
  e().core->nudge_drivers();
  // The target equals the current time, so this step just lets the nudged task send its POST at
  // 2236.
  t.run_until(2236);
  t.run_until(3000);
  // The nudge comes 100 ms into a wait that would have lasted until 4985. The next gap is 712
  // again (2236 + 712 = 2948), which shows that the delay went back to 500.
  EXPECT_EQ(t.sent, (std::vector<std::uint64_t>{0, 712, 2136, 2236, 2948}));
}

TEST_F(Registration, ARefusedBearerIsRejectedOnceAndNotRetried) {
  make();
  e().http->push(problem("invalid_token", 401));
  // Read before the start, since the rejection raises the epoch and the test needs the old value.
  auto epoch = e().core->state().session_epoch.load();
  start();
  e().loop.advance(120'000);
  EXPECT_EQ(e().http->requests().size(), 1u);
  EXPECT_EQ(e().credentials->rejections, (std::vector<AuthFailure>{AuthFailure::Unauthorized}));
  EXPECT_EQ(e().core->state().bearer.state().kind, BearerState::Kind::NoToken);
  EXPECT_EQ(e().core->state().session_epoch.load(), epoch + 1);
  // No timer is armed, so the task is not in a backoff wait; a new POST needs an outside event.
  EXPECT_EQ(e().loop.timer->armed(), 0u);
}

TEST_F(Registration, OtherFailuresWaitForTheDirtyFlag) {
  make();
  e().http->push(problem("not_found", 404));
  e().http->push_json(200, destination_json());
  start();
  // Two minutes without a second POST show that a 404 is not retried on a timer, unlike a server
  // error.
  e().loop.advance(120'000);
  EXPECT_EQ(e().http->requests().size(), 1u);
  e().core->state().mark_registration_dirty();
  e().loop.run();
  EXPECT_EQ(e().http->requests().size(), 2u);
  EXPECT_TRUE(e().core->state().registered());
}

TEST_F(Registration, WithoutBearerWaitsForTheSignIn) {
  make();
  e().core->state().bearer.clear_token();
  start();
  e().loop.advance(60'000);
  EXPECT_TRUE(e().http->requests().empty());

  e().http->push_json(200, destination_json());
  // The token is adopted before the dirty mark wakes the driver, so the POST can already carry it.
  auto adopted = e().loop.run_task(adopt_token(e().core, "fresh"));
  ASSERT_TRUE(adopted && *adopted);
  e().core->state().reset_for_new_account();  // marks registration dirty
  e().loop.run();
  ASSERT_EQ(e().http->requests().size(), 1u);
  EXPECT_EQ(header(e().http->request(0), "authorization"), "Bearer fresh");
}

TEST_F(Registration, AnAnswerAfterASignOutIsNotStored) {
  make();
  // A held request stays open until release() is called with its index, which leaves room for the
  // sign-out in between.
  e().http->push_hold();
  start();
  ASSERT_EQ(e().http->waiting(), 1u);
  e().http->push(status_only(204));
  auto signed_out = e().loop.run_task(sign_out(e().core));
  ASSERT_TRUE(signed_out && *signed_out);
  // Counted after the sign-out, so a notification from the sign-out itself is not mistaken for one
  // from the late answer.
  int calls = registration_calls.count();

  e().http->release(0, ok_json(destination_json(9)));
  e().loop.run();
  EXPECT_EQ(e().core->state().registered(), std::nullopt);
  EXPECT_EQ(e().core->state().alert_destination_id.load(), 0);
  EXPECT_EQ(registration_calls.count(), calls);
  e().loop.advance(60'000);
  EXPECT_EQ(e().http->requests().size(), 2u);  // the registration and the sign-out only
}

TEST_F(Registration, ASettingsSaveDuringTheRequestKeepsItsRecord) {
  make();
  e().http->push_json(200, destination_json(9));
  start();
  ASSERT_TRUE(e().core->state().registered());
  e().http->push_hold();
  e().core->force_registration();
  e().loop.run();
  ASSERT_EQ(e().http->waiting(), 1u);
  // The settings save stores its answer meanwhile.
  e().core->state().registration.with(
      [](std::optional<RegisteredDestination>& r) { r->settings.dnd = true; });
  // The counter goes up together with the record, as it does after a real save. The changed
  // revision marks the answer still under way as older than the record.
  e().core->state().settings_revision_counter.fetch_add(1);
  int calls = registration_calls.count();

  // Index 1 is the forced request; index 0 was the first registration. The answer has another id,
  // 12, so the checks can tell which parts of it were taken: the alert id is, the record's
  // settings are not.
  e().http->release(1, ok_json(destination_json(12)));
  e().loop.run();
  EXPECT_TRUE(e().core->state().registered()->settings.dnd);
  EXPECT_EQ(e().core->state().registered()->settings.id, 9);
  EXPECT_EQ(e().core->state().alert_destination_id.load(), 12);
  EXPECT_EQ(registration_calls.count(), calls + 1);
}

TEST_F(Registration, AForcedRegistrationIsSentOnce) {
  make();
  e().http->push_json(200, destination_json());
  e().http->push_json(200, destination_json());
  start();
  e().core->force_registration();
  e().loop.run();
  // The success clears the flag. If it stayed set, the driver would have a reason to register
  // again.
  EXPECT_FALSE(e().core->state().registration_forced.load());
  e().loop.advance(120'000);
  EXPECT_EQ(e().http->requests().size(), 2u);
}

TEST_F(Registration, AForcedRegistrationSurvivesATransientFailure) {
  make(-1);
  e().http->push_json(200, destination_json());
  e().http->push(transport_down());
  e().http->push_json(200, destination_json());
  start();
  e().core->force_registration();
  e().loop.run();
  ASSERT_EQ(e().http->requests().size(), 2u);
  // The flag outlives the failed attempt, because it is the only thing that asks for the retry.
  EXPECT_TRUE(e().core->state().registration_forced.load());
  // Seed -1 and the starting delay of 500 make the first wait exactly 712 ms.
  e().loop.advance(712);
  EXPECT_EQ(e().http->requests().size(), 3u);  // the device still matches the record: only the force asks
  EXPECT_FALSE(e().core->state().registration_forced.load());
  e().loop.advance(120'000);
  EXPECT_EQ(e().http->requests().size(), 3u);
}

TEST_F(Registration, AnInvalidDeviceIdWaitsWithoutRequest) {
  make();
  // Set directly instead of through start(), which would put in the valid id "dev-1".
  e().core->set_device_info(std::string(256, 'd'), AppType::linux, std::nullopt);
  done = e().loop.start(registration_task(e().core, rng));
  e().loop.run();
  e().loop.advance(60'000);
  EXPECT_TRUE(e().http->requests().empty());
  EXPECT_FALSE(*done);
}

TEST_F(Registration, AnUnreadableSeedEndsTheTask) {
  make(7);
  // The rows are removed behind the engine's back, so the seed read at the start of the task fails
  // and the task ends with that error instead of running on a default jitter.
  store_test::RawDb(seeded->dir.file("store.sqlite")).exec("DELETE FROM sync_meta");
  auto r = e().loop.run_task(registration_task(e().core, rng));
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().kind, Kind::StorageFailure);
}

// ---- the backoff wait: what the drivers rely on beyond its own suite ----

using testing::LastRandom;

TEST(DriverBackoff, StartsAtTheStoreSeed) {
  SeededStore s(-1);
  auto b = start_backoff(*s.store);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->delay_ms, 500u);
  EXPECT_EQ(b->jitter_ppm, 924632u);
  store_test::RawDb(s.dir.file("store.sqlite")).exec("DELETE FROM sync_meta");
  EXPECT_EQ(start_backoff(*s.store).error().kind, Kind::StorageFailure);
}

// A timer whose one sleep ends when the test says.
struct ManualTimer final : Timer {
  std::optional<Completer<Unit>> pending;
  // The duration is ignored and the completer is handed to the test. A second sleep would
  // overwrite the first one's completer, so one wait at a time is the limit.
  Task<void> sleep(std::uint64_t) override {
    Completion<Unit> done;
    pending = done.completer();
    co_await done;
  }
};

TEST(DriverBackoff, WhenTheSleepAndANudgeAreBothReadyEitherMayWin) {
  auto run = [](Random& rng) {
    testing::TestLoop loop;
    ManualTimer timer;
    DirtyFlag flag;
    // With a start of 500 and a doubling, 1000 lets the result name the winner: 500 after a nudge,
    // 2000 after a full sleep.
    Backoff backoff{1000, 0};
    auto done = loop.start(backoff_wait(timer, flag, backoff, rng));
    loop.run();
    EXPECT_TRUE(timer.pending);
    // The sleep ends and a nudge lands before the waiting task runs again.
    timer.pending->complete(Unit{});
    // The loop has not run since the sleep was completed, so the waiting task finds both events
    // ready and the random source decides which it tests first.
    flag.mark();
    loop.run();
    EXPECT_TRUE(*done);
    return backoff.delay_ms;
  };
  FirstRandom first;  // tests the flag first
  LastRandom last;    // tests the sleep first
  EXPECT_EQ(run(first), 500u);
  EXPECT_EQ(run(last), 2000u);
}

}  // namespace
}  // namespace nimbet
