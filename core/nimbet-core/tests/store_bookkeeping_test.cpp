/*
 * Exercises the parts of the store beside the notification list: the cached account, billing, the
 * quiet window and the alert destination id. Each test works on a file store in its own temporary
 * folder, writes through the store, and often looks at or alters the same file through a second
 * raw connection. The Counter shows whether a call was counted as a change, and these bookkeeping
 * calls are expected to leave it at zero.
 */
#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace nimbet {
namespace {

using namespace store_test;

// Fills every field the column test looks at. The creation time is negative with a fraction, and
// the access time is too large for 32 bits, so rounding or narrowing on the way to the file would
// show.
CachedAccount sample_account() {
  CachedAccount a;
  a.username = "ada";
  a.email = "ada@example.org";
  a.created_at = TimePoint{-86'401, 250'000'000};
  a.locale = "de";
  a.plan.kind = PlanKind::trialing;
  a.plan.tier = "pro";
  a.plan.name = "Pro";
  a.plan.status_label = "Trial";
  a.plan.renews = true;
  a.plan.access_through = TimePoint{253'402'300'799, 0};
  a.plan.store = "web";
  a.plan.action_kind = PlanActionKind::checkout;
  a.plan.action_label = "Upgrade";
  return a;
}

// Members are destroyed in reverse order, so the counter goes first, then the store, and the
// folder under the open database last. A failed assertion in SetUp keeps the test body from
// running, which lets the tests dereference the store unchecked.
class StoreBookkeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    store = open_file_store(path());
    ASSERT_TRUE(store);
    counter.emplace(*store);
  }
  std::string path() const { return dir.file("store.sqlite"); }

  TempDir dir;
  std::shared_ptr<Store> store;
  std::optional<Counter> counter;
};

TEST_F(StoreBookkeeping, AccountRoundTripsAndIsFreshForItsLocaleOnly) {
  EXPECT_EQ(ok(store->load_account(3600, "de")), std::optional<StoredAccount>{});
  ASSERT_TRUE(store->save_account(sample_account(), "de"));
  EXPECT_EQ(ok(store->load_account(3600, "de")), std::optional<StoredAccount>(StoredAccount{sample_account(), true}));
  // Freshness compares the locale asked for with the one given to save_account, not with the
  // account's own locale field. The second account shows this: its field is "en", yet it is fresh
  // for "".
  EXPECT_FALSE((*store->load_account(3600, "en"))->fresh);

  CachedAccount bare;
  bare.username = "bob";
  bare.locale = "en";
  bare.plan.kind = PlanKind::unknown;
  bare.plan.action_kind = PlanActionKind::unknown;
  ASSERT_TRUE(store->save_account(bare, ""));
  EXPECT_EQ(ok(store->load_account(3600, "")), std::optional<StoredAccount>(StoredAccount{bare, true}));
  RawDb raw(path());
  // An unknown action is written as a text of its own, so it does not come back as none.
  EXPECT_EQ(raw.text("SELECT plan_action_kind FROM account"), std::optional<std::string>("unknown"));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM account"), 1);
}

// Each field of the account is written to its own column, in the stored form that the file keeps.
TEST_F(StoreBookkeeping, EachAccountFieldIsStoredInItsOwnColumn) {
  ASSERT_TRUE(store->save_account(sample_account(), "fr"));
  RawDb raw(path());
  // Times are stored as whole milliseconds: -86401 s plus 250,000,000 ns is -86401000 + 250 =
  // -86400750.
  expect_columns(raw, "account", "id = 0",
                 {{"username", "'ada'"}, {"email", "'ada@example.org'"}, {"created_at", "-86400750"},
                  {"locale", "'de'"}, {"plan_kind", "'trialing'"}, {"plan_tier", "'pro'"}, {"plan_name", "'Pro'"},
                  {"plan_status_label", "'Trial'"}, {"plan_renews", "1"}, {"plan_access_through", "253402300799000"},
                  {"plan_store", "'web'"}, {"plan_action_kind", "'checkout'"}, {"plan_action_label", "'Upgrade'"},
                  {"requested_locale", "'fr'"}});
  CachedAccount bare;
  bare.username = "bob";
  ASSERT_TRUE(store->save_account(bare, ""));
  // The first save had filled these columns, so the NULLs show that a second save replaces the
  // whole row and leaves nothing of the previous account behind.
  expect_columns(raw, "account", "id = 0",
                 {{"email", "NULL"}, {"created_at", "NULL"}, {"plan_renews", "0"}, {"plan_access_through", "NULL"},
                  {"plan_store", "NULL"}, {"plan_action_kind", "'none'"}, {"plan_action_label", "NULL"},
                  {"requested_locale", "''"}});
}

TEST_F(StoreBookkeeping, AccountFreshnessFollowsTheDatabaseClock) {
  ASSERT_TRUE(store->save_account(sample_account(), "de"));
  RawDb raw(path());
  struct Case {
    std::string fetched_at;
    std::int64_t ttl;
    bool fresh;
  };
  // The age is the database's current time minus fetched_at: 100 s is within 3600 but beyond 50. A
  // time 1000 s ahead gives an age of -1000, which a bare "age below limit" test would accept, so
  // it must be refused separately.
  const Case cases[] = {
      {"unixepoch() - 100", 3600, true},
      {"unixepoch() - 4000", 3600, false},
      {"unixepoch() - 100", 50, false},
      // Written while the clock ran ahead: not fresh however long the time to live.
      {"unixepoch() + 1000", 3600, false},
      {"unixepoch() + 1000", 1'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fetched_at);
    raw.exec("UPDATE account SET fetched_at = " + c.fetched_at);
    auto got = store->load_account(c.ttl, "de");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->fresh, c.fresh);
  }
}

// Texts are matched exactly, so 'Active' and 'Checkout' read as unknown, while a NULL action reads
// as none. An unfamiliar text does not make the load fail.
TEST_F(StoreBookkeeping, OldAndForeignAccountTextsReadLeniently) {
  ASSERT_TRUE(store->save_account(sample_account(), "de"));
  RawDb raw(path());
  struct Case {
    std::string update;
    PlanKind kind;
    PlanActionKind action;
  };
  const Case cases[] = {
      {"plan_action_kind = NULL, plan_action_label = NULL", PlanKind::trialing, PlanActionKind::none},
      {"plan_kind = 'paused', plan_action_kind = 'Checkout'", PlanKind::unknown, PlanActionKind::unknown},
      {"plan_kind = 'Active', plan_action_kind = 'manage'", PlanKind::unknown, PlanActionKind::manage},
      {"plan_kind = 'grandfather', plan_action_kind = 'none'", PlanKind::grandfather, PlanActionKind::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    // The updates pile up on one row. The label set to NULL by the first case is still NULL after
    // the loop, where it is checked.
    raw.exec("UPDATE account SET " + c.update);
    auto got = store->load_account(3600, "de");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->account.plan.kind, c.kind);
    EXPECT_EQ((*got)->account.plan.action_kind, c.action);
  }
  EXPECT_EQ((*store->load_account(3600, "de"))->account.plan.action_label, std::nullopt);
  // Leniency ends at the column's type: a text where a number belongs fails the whole load, with
  // an error that carries no SQLite result code.
  raw.exec("UPDATE account SET plan_renews = 'yes'");
  auto bad = store->load_account(3600, "de");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, std::nullopt);
}

TEST_F(StoreBookkeeping, ClearsRemoveTheirRowsOnly) {
  ASSERT_TRUE(store->apply_sync_page({upsert(1)}, "pos", {.read_watermark = 1}));
  ASSERT_TRUE(store->save_account(sample_account(), "de"));
  ASSERT_TRUE(store->save_quiet_window("22:00", "07:00"));
  RawDb raw(path());
  raw.exec("INSERT INTO billing VALUES (0, 'billing-user')");
  // Discards what the setup counted, so the zero at the end speaks for the clears alone.
  counter->take();

  ASSERT_TRUE(store->clear_account());
  ASSERT_TRUE(store->clear_billing());
  ASSERT_TRUE(store->clear_quiet_window());
  EXPECT_EQ(ok(store->load_account(3600, "de")), std::optional<StoredAccount>{});
  EXPECT_EQ(raw.integer("SELECT count(*) FROM billing"), 0);
  EXPECT_EQ(ok(store->quiet_window()), std::optional<QuietWindow>{});
  // Clearing what is not there succeeds too.
  EXPECT_TRUE(store->clear_account());
  EXPECT_TRUE(store->clear_quiet_window());
  // The sync position and the notification must survive all three clears.
  EXPECT_EQ(ok(store->cursor()), std::optional<std::string>("pos"));
  EXPECT_EQ(ok(store->max_id()), std::optional<std::int64_t>(1));
  EXPECT_EQ(counter->take(), 0);
}

TEST_F(StoreBookkeeping, QuietWindowKeepsTheLastPair) {
  EXPECT_EQ(ok(store->quiet_window()), std::optional<QuietWindow>{});
  ASSERT_TRUE(store->save_quiet_window("22:00", "07:00"));
  ASSERT_TRUE(store->save_quiet_window("23:30", "06:15"));
  EXPECT_EQ(ok(store->quiet_window()), std::optional<QuietWindow>(QuietWindow{"23:30", "06:15"}));
  RawDb raw(path());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM quiet_window"), 1);
  EXPECT_EQ(counter->take(), 0);
}

// The id shares the sync_meta row with the jitter seed and the cursor, so forgetting it has to
// empty one value and keep the row. A negative id is as valid as any other; absence is nullopt,
// not a special number.
TEST_F(StoreBookkeeping, AlertDestinationIdIsRememberedAndForgottenAlone) {
  ASSERT_TRUE(store->apply_sync_page({upsert(1)}, "pos", {.read_watermark = 1}));
  const auto seed = store->jitter_seed();
  ASSERT_TRUE(seed);
  counter->take();
  EXPECT_EQ(ok(store->alert_destination_id()), std::optional<std::int64_t>{});
  ASSERT_TRUE(store->set_alert_destination_id(-5));
  EXPECT_EQ(ok(store->alert_destination_id()), std::optional<std::int64_t>(-5));
  ASSERT_TRUE(store->set_alert_destination_id(42));
  {
    // Remembered across a restart.
    auto again = open_file_store(path());
    // A second store on the same file reads the id, so it has reached the database and is not just
    // held in memory.
    EXPECT_EQ(ok(again->alert_destination_id()), std::optional<std::int64_t>(42));
  }
  ASSERT_TRUE(store->clear_alert_destination_id());
  ASSERT_TRUE(store->clear_alert_destination_id());
  EXPECT_EQ(ok(store->alert_destination_id()), std::optional<std::int64_t>{});
  EXPECT_EQ(ok(store->jitter_seed()), *seed);
  EXPECT_EQ(ok(store->cursor()), std::optional<std::string>("pos"));
  EXPECT_EQ(ok(store->unread_count()), 0);
  EXPECT_EQ(counter->take(), 0);
}

// A missing row is an error for the readers, unlike an empty value in an existing row, which reads
// as nullopt. The setter is an update, and one that matches no row still succeeds.
TEST_F(StoreBookkeeping, MissingSyncMetaRowIsAFailure) {
  RawDb raw(path());
  raw.exec("DELETE FROM sync_meta");
  EXPECT_FALSE(store->jitter_seed());
  EXPECT_FALSE(store->alert_destination_id());
  EXPECT_FALSE(store->cursor());
  EXPECT_TRUE(store->set_alert_destination_id(1));  // changes no row, still no failure
}

}  // namespace
}  // namespace nimbet
