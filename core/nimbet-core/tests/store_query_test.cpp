/*
 * Checks how the store's read side turns a filter and the pending overlay into SQL, and what the
 * queries return over an SQLite file. Clause tests compare text and parameters alone. Fixture
 * tests write rows through apply_sync_page, lay pending reads and deletes on top, then query the
 * store and sometimes a side reader. RawDb opens the same file to plant unusual values or to see
 * the columns as stored. The last tests cover time conversion and priority parsing without a
 * store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "store/query.hpp"
#include "store_test_support.hpp"

namespace nimbet {
namespace {

using namespace store_test;
using Ids = std::vector<std::int64_t>;
using sqlite::Value;

TEST(StoreClauses, EveryClauseInOrderWithItsParameters) {
  PendingWrites pending;
  // Only the largest pending delete-all counts: of 10, 40 and 20 the one bound value is 40. The
  // pending deletes, given as 5 and 3, are bound in ascending order.
  pending.pending_delete_alls = {{0, 10}, {2, 40}, {3, 20}};
  pending.pending_deletes = {5, 3};
  InboxFilter filter{.folder = InboxFolder::Unread,
                     .applications = {"mail"},
                     .priorities = {Priority::high, Priority::emergency},
                     .search_text = "50%_a\\b"};

  // Placeholders bind by position, so overlay clauses and their values must both come before those
  // of the filter. The 30 is the read watermark, the second id > ?.
  Clauses c = overlay_filter(pending);
  c.append(build_filter(filter, 30));
  EXPECT_EQ(c.where(),
            "WHERE id > ? AND id NOT IN (?, ?) AND id > ? AND application IN (?) AND priority IN (?, ?) AND "
            "(application LIKE ? ESCAPE '\\' OR event LIKE ? ESCAPE '\\' OR description LIKE ? ESCAPE '\\' "
            "OR url LIKE ? ESCAPE '\\')");
  // The percent sign, underscore and backslash of the search text each get a backslash in front;
  // the pattern is then bound four times, once per searched column.
  const std::string pattern = "%50\\%\\_a\\\\b%";
  const std::vector<Value> expected = {std::int64_t{40}, std::int64_t{3}, std::int64_t{5}, std::int64_t{30},
                                       std::string("mail"), std::string("high"), std::string("emergency"),
                                       pattern, pattern, pattern, pattern};
  EXPECT_EQ(c.params, expected);
}

TEST(StoreClauses, NothingToFilterGivesNoWhere) {
  Clauses c = overlay_filter({});
  // Without a read watermark every row is unread, so the unread folder adds no clause.
  c.append(build_filter({.folder = InboxFolder::Unread}, std::nullopt));
  EXPECT_EQ(c.where(), "");
  EXPECT_TRUE(c.params.empty());
}

TEST(StoreClauses, ManyPendingDeletesTravelAsOneJsonParameter) {
  PendingWrites pending;
  // One id past the inline limit forces the JSON form. The ids go in as -1, -2 and so on, yet the
  // text starts at -51: the limit is 50 and the ids are written in ascending order.
  for (std::int64_t id = 1; id <= static_cast<std::int64_t>(inline_pending_delete_limit) + 1; ++id) {
    pending.pending_deletes.insert(-id);
  }
  Clauses c = overlay_filter(pending);
  EXPECT_EQ(c.where(), "WHERE id NOT IN (SELECT value FROM json_each(?))");
  ASSERT_EQ(c.params.size(), 1u);
  EXPECT_TRUE(std::get<std::string>(c.params[0]).starts_with("[-51,-50,"));
}

class StoreQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    store = open_file_store(dir.file("store.sqlite"));
    ASSERT_TRUE(store);
  }
  void apply(std::vector<StoreOp> ops, StoreSyncMeta meta = {}) {
    auto r = store->apply_sync_page(ops, "c", meta);
    ASSERT_TRUE(r) << to_string(r.error());
  }
  // ASSERT needs a function returning void, so this uses EXPECT; after an error it returns no ids,
  // and the recorded failure still fails a test that expects none.
  Ids list(const InboxFilter& f = {}) {
    auto rows = store->list(f);
    EXPECT_TRUE(rows) << to_string(rows.error());
    return rows ? ids_of(*rows) : Ids{};
  }
  // Applies rows 1..n.
  void rows(std::int64_t n) {
    std::vector<StoreOp> ops;
    for (std::int64_t i = 1; i <= n; ++i) ops.push_back(upsert(i));
    apply(ops);
  }

  // Declared before store, so it is destroyed after it: the store goes while the directory object
  // is still alive.
  TempDir dir;
  std::shared_ptr<Store> store;
};

// The rows come in near pairs, such as a_b beside aXb, so that a search character taken as a LIKE
// wildcard would bring in the wrong neighbour.
TEST_F(StoreQuery, SearchMatchesWildcardsAndBackslashLiterally) {
  auto r = [](std::int64_t id, std::string app, std::string event, std::optional<std::string> description,
              std::optional<std::string> url) {
    NotificationRecord n = record(id, std::move(app));
    n.event = std::move(event);
    n.description = std::move(description);
    n.url = std::move(url);
    return upsert(n);
  };
  apply({r(1, "Backup", "100% done", std::nullopt, std::nullopt),
         r(2, "Backup", "100x done", std::nullopt, std::nullopt),
         r(3, "Build", "ok", "file a_b.txt", std::nullopt),
         r(4, "Build", "ok", "file aXb.txt", std::nullopt),
         r(5, "Shell", "ok", std::nullopt, "c:\\path"),
         r(6, "Shell", "ok", std::nullopt, "c:/path"),
         r(7, "Mixed", "odd %_\\ text", std::nullopt, std::nullopt)});
  struct Case {
    std::string search;
    Ids ids;
  };
  // 0% d must give row 1 alone; as a wildcard the percent sign would also match 100x done. BUILD
  // finds rows 3 and 4 because LIKE ignores the case of ASCII letters.
  const Case cases[] = {
      {"%", {7, 1}},        {"0% d", {1}},       {"_", {7, 3}},        {"a_b", {3}},
      {"\\", {7, 5}},       {":\\p", {5}},       {"%_\\", {7}},        {"BUILD", {4, 3}},
      {"path", {6, 5}},     {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(list({.folder = InboxFolder::Inbox, .search_text = c.search}), c.ids);
  }
}

TEST_F(StoreQuery, FiltersByApplicationPriorityAndFolder) {
  apply({upsert(record(1, "a", Priority::high)), upsert(record(2, "b", Priority::very_low)),
         upsert(record(3, "a", Priority::emergency)), upsert(record(4, "c", Priority::high))},
        {.read_watermark = 1});
  // Values within one list are alternatives, while the lists narrow each other: application a has
  // rows 1 and 3, and priority high leaves 1. In the unread folder row 1 drops out, as its id is
  // not above the watermark of 1.
  EXPECT_EQ(list({.folder = InboxFolder::Inbox, .applications = {"a", "c"}}), (Ids{4, 3, 1}));
  EXPECT_EQ(list({.folder = InboxFolder::Inbox, .applications = {"a"}, .priorities = {Priority::high}}), (Ids{1}));
  EXPECT_EQ(list({.folder = InboxFolder::Unread, .priorities = {Priority::high, Priority::emergency}}), (Ids{4, 3}));
}

// With no watermark stored or pending, no row counts as read. Comparing ids with a NULL watermark
// in SQL would match nothing instead.
TEST_F(StoreQuery, UnreadFolderWithoutAnyWatermarkListsEverythingUnread) {
  rows(3);
  auto all = store->list({.folder = InboxFolder::Unread});
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(*all), (Ids{3, 2, 1}));
  for (const auto& r : *all) EXPECT_FALSE(r.read);
  EXPECT_EQ(ok(store->unread_count()), 3);
}

TEST_F(StoreQuery, MarkAllReadInFlightRaisesTheEffectiveWatermark) {
  rows(45);
  apply({}, {.read_watermark = 30});
  // The effective watermark is the highest of the stored 30 and the pending 40 and 35, so 45 - 40
  // = 5 rows stay unread. Adding 35 last shows that the maximum counts, not the latest.
  const std::uint64_t seq = store->add_pending_read(40);
  store->add_pending_read(35);

  auto all = store->list({});
  ASSERT_TRUE(all);
  for (const auto& r : *all) EXPECT_EQ(r.read, r.id <= 40) << r.id;
  EXPECT_EQ(list({.folder = InboxFolder::Unread}), (Ids{45, 44, 43, 42, 41}));
  EXPECT_TRUE((*store->notification(40))->read);
  EXPECT_FALSE((*store->notification(41))->read);
  EXPECT_EQ(ok(store->unread_count()), 5);
  EXPECT_EQ(store->facets()->unread, 5);
  EXPECT_EQ(store->facets()->total, 45);

  // Without the pending 40, the pending 35 still beats the stored 30, so 45 - 35 = 10 rows are
  // unread.
  store->remove_pending_read(seq);
  EXPECT_EQ(ok(store->unread_count()), 10);
}

TEST_F(StoreQuery, DeletesInFlightHideRowsFromEveryQuery) {
  apply({upsert(record(10, "a")), upsert(record(40, "b")), upsert(record(41, "b")), upsert(record(50, "c")),
         upsert(record(60, "c"))});
  // The higher delete-all wins and includes its own id, so it hides rows 10 and 40; row 60 goes by
  // its single delete. That leaves 41 and 50.
  store->add_pending_delete_all(20);
  store->add_pending_delete_all(40);
  store->add_pending_delete(60);

  EXPECT_EQ(list(), (Ids{50, 41}));
  EXPECT_EQ(ok(store->notification(40)), std::optional<NotificationRecord>{});
  EXPECT_EQ(ok(store->notification(60)), std::optional<NotificationRecord>{});
  ASSERT_TRUE(*store->notification(41));
  EXPECT_EQ(ok(store->unread_count()), 2);
  const StoreFacets expected{
      .applications = {{"b", 1}, {"c", 1}}, .priorities = {{Priority::normal, 2}}, .total = 2, .unread = 2};
  EXPECT_EQ(ok(store->facets()), expected);
  // max_id ignores the overlay: row 60 is hidden but still the highest one stored.
  EXPECT_EQ(ok(store->max_id()), std::optional<std::int64_t>(60));
}

// A side reader answers as the store does, under the overlay as it stands when each query begins, and
// reads on another thread while the writer commits; an in-memory store offers none.
TEST_F(StoreQuery, SideReaderAnswersAsTheStoreUnderTheOverlay) {
  apply({upsert(record(10, "a")), upsert(record(40, "b")), upsert(record(41, "b")), upsert(record(50, "c"))},
        StoreSyncMeta{.read_watermark = 40});
  auto side = ok(store->open_side_reader());
  ASSERT_TRUE(side);
  const InboxFilter unread{.folder = InboxFolder::Unread};
  EXPECT_EQ(ids_of(ok(side->list({}))), list());
  EXPECT_EQ(ids_of(ok(side->list(unread))), list(unread));
  EXPECT_EQ(ok(side->facets()), ok(store->facets()));

  // The side reader was opened before these changes, so it must follow the live overlay, not a
  // copy from its opening. Hiding 50 leaves 41, 40 and 10, and the pending read of 50 covers all
  // three.
  store->add_pending_delete(50);
  const auto read_all = store->add_pending_read(50);
  EXPECT_EQ(ids_of(ok(side->list({}))), (Ids{41, 40, 10}));
  EXPECT_EQ(ok(side->facets()), ok(store->facets()));
  EXPECT_EQ(ok(side->facets()).unread, 0);
  store->remove_pending_read(read_all);
  store->remove_pending_delete(50);

  // Reading on a worker while pages are written: every list is one of the committed states.
  std::atomic<bool> done{false};
  // Lets the writer wait for one finished read, so that the writes cannot all end before the
  // thread has started reading.
  std::atomic<std::size_t> reads{0};
  std::vector<std::size_t> seen;
  std::thread reader([&] {
    do {
      auto rows = side->list({});
      ASSERT_TRUE(rows) << to_string(rows.error());
      seen.push_back(rows->size());
      ++reads;
    } while (!done.load());
  });
  while (reads.load() == 0) std::this_thread::yield();
  // Sixty pages of one row each take the table from 4 to 64 rows, which gives the bounds checked
  // after the join.
  for (std::int64_t id = 100; id < 160; ++id) apply({upsert(id)});
  done = true;
  reader.join();
  ASSERT_FALSE(seen.empty());
  for (std::size_t n : seen) EXPECT_TRUE(n >= 4 && n <= 64) << n;
  EXPECT_EQ(ok(side->list({})).size(), 64u);

  // Offering no side reader is not an error: the call succeeds and the pointer it yields is null.
  auto memory = open_memory_store();
  EXPECT_FALSE(ok(memory->open_side_reader()));
}

// The ids of a listing in day sections, its head and its rows read by id answer as `list` does, under
// the filter and the overlay, on the store and on a side reader alike; a row dated one millisecond
// before a day start belongs to the older section, also before the epoch.
TEST_F(StoreQuery, IdsInDaySectionsHeadAndRowsByIdFollowTheListing) {
  // The starts are 1,000,000 ms and -500 ms. A date equal to a start belongs to the newer section:
  // 1,000,000 falls in the first and -500 in the middle, while -501 falls in the last.
  const DayStarts starts{{1'000, 0}, {-1, 500'000'000}};
  // id: date in milliseconds; dates do not fall with the ids.
  const std::vector<std::pair<std::int64_t, std::int64_t>> dated = {
      {9, 1'000'000}, {8, -600}, {7, 999'999}, {6, -501}, {5, 1'000'001}, {4, -500}, {3, -5'000}, {2, 2'000'000}};
  std::vector<StoreOp> ops;
  for (const auto& [id, millis] : dated) {
    ops.push_back(upsert(record(id, id % 2 ? "odd" : "even", Priority::normal, millis)));
  }
  // Ids up to 5 are read. Row 7 is then hidden, so it must be missing from each listing, section
  // size and unread count below.
  apply(ops, {.read_watermark = 5});
  store->add_pending_delete(7);
  auto side = ok(store->open_side_reader());
  ASSERT_TRUE(side);

  struct Case {
    const char* what;
    InboxFilter filter;
    std::optional<DayStarts> starts;
    SectionedIds expected;
  };
  // Sections run from newest to oldest, and inside one the order is by falling id, not date: row 2
  // has the latest date yet follows 9 and 5. Without day starts all 7 rows go to the last section.
  // Unread counts cover the filtered rows, so the odd ones give 1, for row 9. The watermark is
  // reported even when nothing matches.
  const std::vector<Case> cases = {
      {"sections", {}, starts, {.ids = {9, 5, 2, 4, 8, 6, 3}, .sizes = {3, 1, 3}, .unread = 3, .read_watermark = 5}},
      {"no day starts", {}, std::nullopt,
       {.ids = {9, 8, 6, 5, 4, 3, 2}, .sizes = {0, 0, 7}, .unread = 3, .read_watermark = 5}},
      {"filtered", {.folder = InboxFolder::Inbox, .applications = {"odd"}}, starts,
       {.ids = {9, 5, 3}, .sizes = {2, 0, 1}, .unread = 1, .read_watermark = 5}},
      {"unread folder", {.folder = InboxFolder::Unread}, starts,
       {.ids = {9, 8, 6}, .sizes = {1, 0, 2}, .unread = 3, .read_watermark = 5}},
      {"no matches", {.folder = InboxFolder::Inbox, .search_text = "nothing"}, starts,
       {.ids = {}, .sizes = {0, 0, 0}, .unread = 0, .read_watermark = 5}},
  };
  for (const Case& c : cases) {
    const SectionedIds ids = ok(store->list_ids(c.filter, c.starts));
    EXPECT_EQ(ids, c.expected) << c.what;
    EXPECT_EQ(ok(side->list_ids(c.filter, c.starts)), c.expected) << c.what;
    // Every head is the start of that order.
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{20}}) {
      // The limit is capped at the number of ids, since an iterator moved past the end is
      // undefined; 20 exceeds the size of every case.
      const Ids head(ids.ids.begin(), ids.ids.begin() + static_cast<std::ptrdiff_t>(std::min(limit, ids.ids.size())));
      EXPECT_EQ(ids_of(ok(store->list_head(c.filter, c.starts, limit))), head) << c.what << " " << limit;
      EXPECT_EQ(ids_of(ok(side->list_head(c.filter, c.starts, limit))), head) << c.what << " " << limit;
    }
  }

  // Rows by id come in the order asked for, read as `list` reads them, without the hidden ones.
  const Ids asked = {3, 7, 9, 100, 5, 6};
  // Row 7 is hidden and 100 was never stored; both are left out without an error.
  const auto rows = ok(store->rows(asked));
  EXPECT_EQ(ids_of(rows), (Ids{3, 9, 5, 6}));
  EXPECT_EQ(ok(side->rows(asked)), rows);
  const auto listed = ok(store->list({}));
  for (const auto& row : rows) {
    EXPECT_EQ(row, *std::find_if(listed.begin(), listed.end(), [&](const auto& r) { return r.id == row.id; }));
  }
  EXPECT_TRUE(ok(store->rows(Ids{})).empty());
}

// One placeholder per pending delete would pass SQLite's default cap of 32,766 parameters, and the
// filter adds its own on top. The filter passes every row left: 40,100 - 40,000 = 100, the lowest
// being 40,001.
TEST_F(StoreQuery, MorePendingDeletesThanSqliteTakesParameters) {
  std::vector<StoreOp> ops;
  for (std::int64_t i = 1; i <= 40'100; ++i) ops.push_back(upsert(i));
  apply(ops);
  for (std::int64_t i = 1; i <= 40'000; ++i) store->add_pending_delete(i);
  auto rows = store->list({.folder = InboxFolder::Inbox, .applications = {"app"}, .priorities = {Priority::normal},
                           .search_text = "event"});
  ASSERT_TRUE(rows) << to_string(rows.error());
  EXPECT_EQ(rows->size(), 100u);
  EXPECT_EQ(rows->back().id, 40'001);
  EXPECT_EQ(ok(store->unread_count()), 100);
  EXPECT_EQ(store->facets()->total, 100);
}

TEST_F(StoreQuery, FacetsOrderApplicationsAndPriorities) {
  std::vector<StoreOp> ops;
  std::int64_t id = 0;
  // The shared counter gives b the ids 1 to 3, a 4 to 6 and c 7 to 11. With the watermark at 4,
  // rows 5 to 11 make the 7 unread.
  auto add = [&](const char* app, Priority p, int n) {
    for (int i = 0; i < n; ++i) ops.push_back(upsert(record(++id, app, p)));
  };
  add("b", Priority::very_low, 3);
  add("a", Priority::emergency, 3);
  add("c", Priority::moderate, 2);
  add("c", Priority::high, 3);
  apply(ops, {.read_watermark = 4});
  // Applications are ordered by falling count and then by name, so a precedes b although b was
  // stored first. Priorities run from emergency down whatever their counts, and normal, without
  // rows, is left out.
  const StoreFacets expected{
      .applications = {{"c", 5}, {"a", 3}, {"b", 3}},
      .priorities = {{Priority::emergency, 3}, {Priority::high, 3}, {Priority::moderate, 2}, {Priority::very_low, 3}},
      .total = 11,
      .unread = 7};
  EXPECT_EQ(ok(store->facets()), expected);
  // The filter does not change the facets.
  EXPECT_EQ(list({.folder = InboxFolder::Inbox, .applications = {"b"}}), (Ids{3, 2, 1}));
  EXPECT_EQ(ok(store->facets()), expected);
}

TEST_F(StoreQuery, UnknownStoredPriorityReadsAsNormalAndCountsWithIt) {
  apply({upsert(record(1, "a", Priority::normal)), upsert(record(2, "a", Priority::high))});
  {
    RawDb raw(dir.file("store.sqlite"));
    raw.exec("INSERT INTO notification VALUES (3, NULL, 0, 'a', 'e', NULL, NULL, 'urgent')");
    raw.exec("INSERT INTO notification VALUES (4, NULL, 0, 'a', 'e', NULL, NULL, 'Normal')");
  }
  EXPECT_EQ((*store->notification(3))->priority, Priority::normal);
  // Rows 3 and 4 merge with row 1 into one normal entry of 3; grouping by the stored text alone
  // would list normal more than once.
  EXPECT_EQ(store->facets()->priorities,
            (std::vector<std::pair<Priority, std::int64_t>>{{Priority::high, 1}, {Priority::normal, 3}}));
}

TEST_F(StoreQuery, RowWithAColumnOfTheWrongTypeFailsWithoutACode) {
  rows(1);
  {
    RawDb raw(dir.file("store.sqlite"));
    raw.exec("INSERT INTO notification VALUES (2, 'not a number', 0, 'a', 'e', NULL, NULL, 'high')");
  }
  auto all = store->list({});
  ASSERT_FALSE(all);
  // The mismatch is found while decoding the row, not by an SQLite call, so there is no result
  // code. One bad row fails the whole list, yet row 1 can still be looked up.
  EXPECT_EQ(all.error().code, std::nullopt);
  EXPECT_EQ(all.error().text, "column source_id holds text, expected integer");
  EXPECT_TRUE(store->notification(1));
  EXPECT_FALSE(store->notification(2));
}

TEST_F(StoreQuery, RecordsReadBackEveryField) {
  NotificationRecord full = record(5, "Mail", Priority::emergency, -86'400'001);
  full.source_id = 99;
  full.description = "body";
  full.url = "https://example.org/x";
  apply({upsert(full), upsert(record(6))}, {.read_watermark = 5});
  // The read flag is derived on reading, from id 5 against the watermark of 5, so the expected
  // record gets it only after the upsert.
  full.read = true;
  EXPECT_EQ(ok(store->notification(5)), std::optional<NotificationRecord>(full));
  EXPECT_EQ((*store->list({}))[1], full);
  EXPECT_EQ(ok(store->notification(7)), std::optional<NotificationRecord>{});
}

// Each field of a record is written to its own column, in the stored form that the file keeps.
TEST_F(StoreQuery, EachFieldIsStoredInItsOwnColumn) {
  // A round trip through the store cannot notice two columns swapped alike on writing and reading;
  // comparing distinct values in the raw table can.
  NotificationRecord full = record(5, "Mail", Priority::emergency, -86'400'001);
  full.source_id = 99;
  full.event = "Sent";
  full.description = "body";
  full.url = "https://example.org/x";
  apply({upsert(full), upsert(record(6))});
  RawDb raw(dir.file("store.sqlite"));
  expect_columns(raw, "notification", "id = 5",
                 {{"id", "5"}, {"source_id", "99"}, {"date", "-86400001"}, {"application", "'Mail'"},
                  {"event", "'Sent'"}, {"description", "'body'"}, {"url", "'https://example.org/x'"},
                  {"priority", "'emergency'"}});
  expect_columns(raw, "notification", "id = 6", {{"source_id", "NULL"}, {"description", "NULL"}, {"url", "NULL"}});
}

TEST(StoreTime, MillisAndTimePointsConvertExactlyWithoutOverflow) {
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t millis;
    TimePoint time;
  };
  // Seconds are rounded down and the rest is kept non-negative: -1500 ms is -2 s plus 500,000,000
  // ns. The smallest value follows the same rule, with a rest of 192 ms.
  const Case cases[] = {
      {0, {0, 0}},
      {1500, {1, 500'000'000}},
      {-1500, {-2, 500'000'000}},
      {-1, {-1, 999'000'000}},
      {-1000, {-1, 0}},
      {253'402'300'799'999, {253'402'300'799, 999'000'000}},  // 9999-12-31T23:59:59.999Z
      {-62'135'596'800'000, {-62'135'596'800, 0}},           // 0001-01-01T00:00:00Z
      {max, {9'223'372'036'854'775, 807'000'000}},
      {min, {-9'223'372'036'854'776, 192'000'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millis);
    EXPECT_EQ(millis_to_time(c.millis), c.time);
    // The smallest value's magnitude is one beyond the largest: it comes back saturated.
    EXPECT_EQ(time_to_millis(c.time), c.millis == min ? -max : c.millis);
  }
  // Sub-millisecond parts are cut towards the epoch; magnitudes beyond 64 bits saturate.
  EXPECT_EQ(time_to_millis({0, 999'999}), 0);
  // This is one nanosecond before the epoch: rounding down would give -1, cutting gives 0. The
  // next value is -1000.5 ms and becomes -1000.
  EXPECT_EQ(time_to_millis({-1, 999'999'999}), 0);
  EXPECT_EQ(time_to_millis({-2, 999'500'000}), -1000);
  EXPECT_EQ(time_to_millis({max, 0}), max);
  EXPECT_EQ(time_to_millis({min, 0}), -max);
}

// Matching is exact: a capital letter, a leading space or an empty string falls back to normal
// instead of failing.
TEST(StorePriority, OnlyTheFiveWireTextsAreRecognised) {
  EXPECT_EQ(parse_priority("very_low"), Priority::very_low);
  EXPECT_EQ(parse_priority("moderate"), Priority::moderate);
  EXPECT_EQ(parse_priority("high"), Priority::high);
  EXPECT_EQ(parse_priority("emergency"), Priority::emergency);
  EXPECT_EQ(parse_priority("High"), Priority::normal);
  EXPECT_EQ(parse_priority(" high"), Priority::normal);
  EXPECT_EQ(parse_priority(""), Priority::normal);
}

}  // namespace
}  // namespace nimbet
