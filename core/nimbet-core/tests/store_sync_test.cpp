/*
 * Checks the store's write side: pages of operations applied to a database file, the in-memory
 * overlay of pending reads and deletes, the resets, and what listeners are told. A page that
 * confirms a pending entry also drops it from the overlay; tests find this out by storing fresh
 * rows and seeing whether they are hidden or read. Counter tallies notifications, so take is
 * called before a measured step to discard those of the setup. RawDb works on the same file beside
 * the store, and its triggers make chosen writes fail.
 */
#include <gtest/gtest.h>

#include <functional>

#include "store_test_support.hpp"

namespace nimbet {
namespace {

using namespace store_test;

class StoreSync : public ::testing::Test {
 protected:
  void SetUp() override {
    store = open_file_store(dir.file("store.sqlite"));
    ASSERT_TRUE(store);
    counter.emplace(*store);
  }

  // A failed read is recorded before the empty list is returned, so a test that expects nothing
  // visible cannot pass because of an error.
  std::vector<std::int64_t> visible() {
    auto rows = store->list({});
    EXPECT_TRUE(rows) << to_string(rows.error());
    return rows ? ids_of(*rows) : std::vector<std::int64_t>{};
  }
  void apply(std::vector<StoreOp> ops, StoreSyncMeta meta = {}, std::string cursor = "c") {
    auto r = store->apply_sync_page(ops, cursor, meta);
    ASSERT_TRUE(r) << to_string(r.error());
  }

  // Members are destroyed from last to first: the counter goes before the store it was built on,
  // and the directory goes last.
  TempDir dir;
  std::shared_ptr<Store> store;
  std::optional<Counter> counter;
};

using Ids = std::vector<std::int64_t>;

TEST_F(StoreSync, OpsApplyInPageOrderAndPrunePendingDeletes) {
  apply({upsert(1), upsert(2)});
  EXPECT_EQ(counter->take(), 1);  // one page, one notification
  store->add_pending_delete(7);
  store->add_pending_delete(8);
  counter->take();

  // Upsert then delete of 7: gone; the delete of 8, which is not stored, changes no row.
  apply({upsert(7), remove(7), remove(8)});
  // One notification is sent for the page, not one per op. The order inside the page decides the
  // result: with the delete of 7 first, its row would stay.
  EXPECT_EQ(counter->take(), 1);
  EXPECT_EQ(visible(), (Ids{2, 1}));
  // By now 8 is neither stored nor pending, so the same op changes nothing and no one is told.
  apply({remove(8)});
  EXPECT_EQ(counter->take(), 0);
  // Both pending deletes were confirmed and left the overlay: fresh rows with those ids show.
  apply({upsert(7), upsert(8)});
  EXPECT_EQ(visible(), (Ids{8, 7, 2, 1}));
}

TEST_F(StoreSync, SkipsOtherEntitiesOtherOpsAndUpsertsWithoutARecord) {
  apply({upsert(1)}, {}, "first");
  counter->take();
  // Each of the four ops breaks one condition: another entity, an op in capitals, no record, an
  // entity with a capital N. The last would delete row 1 if case were ignored.
  StoreOp other = upsert(2);
  other.entity = "destination";
  StoreOp shouting = upsert(3);
  shouting.op = "UPSERT";
  StoreOp empty{.entity = "notification", .op = "upsert", .id = 4};
  StoreOp remove_other = remove(1);
  remove_other.entity = "Notification";
  apply({other, shouting, empty, remove_other}, {}, "second");
  EXPECT_EQ(visible(), (Ids{1}));
  // Skipped ops still move the cursor, so a page of nothing but unknown ops does not hold back the
  // position.
  EXPECT_EQ(ok(store->cursor()), std::optional<std::string>("second"));
  EXPECT_EQ(counter->take(), 0);
}

TEST_F(StoreSync, ReadWatermarkOnlyRisesAndNotifiesWhenItChanges) {
  apply({upsert(1), upsert(2), upsert(3)});
  counter->take();
  RawDb raw(dir.file("store.sqlite"));
  struct Step {
    std::optional<std::int64_t> page;
    std::int64_t stored;
    int notified;
  };
  // The steps build on each other, so their order matters: 1 is a lower watermark only because 2
  // was stored before it.
  const Step steps[] = {
      {2, 2, 1},             // the first watermark ever is stored and told
      {1, 2, 0},             // a lower one keeps the stored value, tells no one
      {2, 2, 0},             // the same value
      {std::nullopt, 2, 0},  // none
      {3, 3, 1},
  };
  for (const Step& s : steps) {
    apply({}, {.read_watermark = s.page});
    EXPECT_EQ(raw.integer("SELECT read_watermark FROM sync_meta"), s.stored);
    EXPECT_EQ(counter->take(), s.notified);
  }
}

TEST_F(StoreSync, WatermarksDeleteRowsAndPruneDeleteAlls) {
  struct Case {
    StoreSyncMeta meta;
    bool pending_kept;
  };
  // The pending delete-all includes id 100. A delete watermark of 100 covers it, and so does a
  // min_id of 101, since both mean that 100 is gone. A min_id of 100 keeps row 100 and a delete
  // watermark of 99 stops short of it, so there the entry has to stay.
  const Case cases[] = {
      {{.delete_watermark = 100}, false},
      {{.min_id = 101}, false},
      {{.min_id = 100}, true},
      {{.delete_watermark = 99}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta.delete_watermark.value_or(-1));
    SCOPED_TRACE(c.meta.min_id.value_or(-1));
    // Empties the rows and the overlay, so that no case inherits from the one before.
    ASSERT_TRUE(store->reset());
    apply({upsert(99), upsert(100), upsert(101), upsert(150)});
    const std::uint64_t seq = store->add_pending_delete_all(100);
    apply({}, c.meta);
    EXPECT_EQ(*store->max_id(), 150);
    // After a fresh upsert of 100, it shows only when the delete-all left the overlay.
    apply({upsert(100)});
    // With the entry kept, 100 is hidden and 150 and 101 remain; with it pruned, the list is 150,
    // 101, 100.
    const bool hidden = visible() == Ids{150, 101};
    EXPECT_EQ(hidden, c.pending_kept);
    store->remove_pending_delete_all(seq);
  }
}

TEST_F(StoreSync, DeleteWatermarkAndMinIdDeleteStoredRows) {
  apply({upsert(1), upsert(5), upsert(10), upsert(20)});
  counter->take();
  // The delete watermark includes its own id, so 1 and 5 go, whereas min_id names the lowest id to
  // keep: at 20 it removes 10 and leaves 20.
  apply({}, {.delete_watermark = 5});
  EXPECT_EQ(visible(), (Ids{20, 10}));
  EXPECT_EQ(counter->take(), 1);
  apply({}, {.min_id = 20});
  EXPECT_EQ(visible(), (Ids{20}));
  apply({}, {.min_id = 20});
  EXPECT_EQ(counter->take(), 1);  // the second page changed nothing
  // Single pending deletes at or below the delete watermark, or below min_id, are confirmed too.
  store->add_pending_delete(30);
  store->add_pending_delete(40);
  // The delete watermark confirms 30, which it equals, and min_id confirms 40, which is below 41.
  // Stored row 20 goes too. The next page's upserts of 30 and 40 are still stored, so the marks do
  // not block later pages.
  apply({}, {.delete_watermark = 30, .min_id = 41});
  apply({upsert(30), upsert(40), upsert(50)});
  EXPECT_EQ(visible(), (Ids{50, 40, 30}));
}

TEST_F(StoreSync, PendingReadIsPrunedOnceTheStoredWatermarkCoversIt) {
  apply({upsert(10), upsert(50), upsert(60)});
  store->add_pending_read(50);
  apply({}, {.read_watermark = 49});
  // reset_sync keeps the overlay: a pending read that survived still marks rows read.
  ASSERT_TRUE(store->reset_sync());
  // The reset removed the stored watermark of 49 with the rows, so only the pending read of 50 can
  // bring the unread count to 0.
  apply({upsert(10), upsert(50)});
  EXPECT_EQ(ok(store->unread_count()), 0);

  // The stored watermark now equals the pending one, so the entry is dropped. After the next reset
  // nothing marks rows 10 and 50 as read, and both count.
  apply({}, {.read_watermark = 50});
  ASSERT_TRUE(store->reset_sync());
  apply({upsert(10), upsert(50)});
  EXPECT_EQ(ok(store->unread_count()), 2);
}

TEST_F(StoreSync, OverlaySequenceNumbersAreSharedAndNotifyAlways) {
  EXPECT_EQ(store->add_pending_read(5), 0u);
  EXPECT_EQ(store->add_pending_delete_all(5), 1u);
  EXPECT_EQ(store->add_pending_read(6), 2u);
  store->remove_pending_read(99);  // gone already
  store->add_pending_delete(3);
  store->add_pending_delete(3);
  store->remove_pending_delete(4);
  // Three numbered adds, two adds of the same id 3 and two removals that find nothing make 7:
  // overlay calls notify even when they leave the overlay as it was.
  EXPECT_EQ(counter->take(), 7);
  ASSERT_TRUE(store->reset());
  // As numbers are not reused after a reset, a late removal with an old number cannot hit a newer
  // entry.
  EXPECT_EQ(store->add_pending_delete_all(1), 3u);  // never reset
}

TEST_F(StoreSync, OverlayIsNeverWrittenToTheDatabase) {
  apply({upsert(1), upsert(2), upsert(3)});
  store->add_pending_delete(3);
  store->add_pending_delete_all(2);
  store->add_pending_read(3);
  // Row 3 is hidden by its own entry, rows 1 and 2 by the delete-all.
  EXPECT_EQ(visible(), Ids{});
  EXPECT_EQ(ok(store->max_id()), std::optional<std::int64_t>(3));
  RawDb raw(dir.file("store.sqlite"));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM notification"), 3);
  EXPECT_EQ(raw.integer("SELECT read_watermark FROM sync_meta"), std::nullopt);
  // A second store on the same file starts with an empty overlay, so all three rows show again.
  auto reopened = open_file_store(dir.file("store.sqlite"));
  EXPECT_EQ(ids_of(*reopened->list({})), (Ids{3, 2, 1}));
}

TEST_F(StoreSync, DatesFarFromNineteenSeventyRoundTrip) {
  const std::int64_t dates[] = {-1500, -62'135'596'800'000, 253'402'300'799'999, 0, 1};
  std::vector<StoreOp> ops;
  for (std::size_t i = 0; i < std::size(dates); ++i) {
    ops.push_back(upsert(record(static_cast<std::int64_t>(i + 1), "app", Priority::normal, dates[i])));
  }
  apply(ops);
  RawDb raw(dir.file("store.sqlite"));
  for (std::size_t i = 0; i < std::size(dates); ++i) {
    SCOPED_TRACE(dates[i]);
    const auto id = static_cast<std::int64_t>(i + 1);
    // The raw column is checked apart from the read-back, because opposite errors in writing and
    // reading would cancel out.
    EXPECT_EQ(raw.integer("SELECT date FROM notification WHERE id = " + std::to_string(id)), dates[i]);
    auto r = store->notification(id);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->date, millis_to_time(dates[i]));
    EXPECT_EQ(time_to_millis((*r)->date), dates[i]);
  }
}

TEST_F(StoreSync, ServiceNotificationsAreStoredAsTheyCame) {
  api::Notification n;
  n.application = "Backup";
  // One nanosecond before the epoch: the record has to keep it exactly, and the precision is lost
  // only on storing.
  n.date = api::Timestamp{-1, 999'999'999};
  n.description = "done";
  n.event = "finished";
  n.id = 12;
  n.priority = Priority::high;
  n.source_id = 4;
  n.url = "https://example.org";
  const NotificationRecord r = NotificationRecord::from_api(n);
  EXPECT_EQ(r, (NotificationRecord{.id = 12, .source_id = 4, .date = {-1, 999'999'999}, .application = "Backup",
                                   .event = "finished", .description = "done", .url = "https://example.org",
                                   .priority = Priority::high, .read = false}));
  apply({upsert(r)});
  // Stored to the millisecond, cut towards the epoch.
  EXPECT_EQ((*ok(store->notification(12))).date, (TimePoint{0, 0}));
}

TEST_F(StoreSync, FailedPageRollsBackEverythingAndTellsNoOne) {
  apply({upsert(1)}, {}, "before");
  store->add_pending_delete(1);
  counter->take();
  RawDb raw(dir.file("store.sqlite"));
  // Refuses row 666 alone, so the page fails at its last op, after the insert of 2 and the delete
  // of 1 have run inside the transaction.
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON notification WHEN NEW.id = 666 "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = store->apply_sync_page({upsert(2), remove(1), upsert(666)}, "after", {.read_watermark = 9});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "refused");
  EXPECT_EQ(r.error().primary_code(), 19);  // SQLITE_CONSTRAINT
  EXPECT_EQ(counter->take(), 0);
  EXPECT_EQ(ok(store->cursor()), std::optional<std::string>("before"));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM notification"), 1);
  EXPECT_EQ(raw.integer("SELECT read_watermark FROM sync_meta"), std::nullopt);
  // The pending delete of 1 was not pruned by the failed page.
  EXPECT_EQ(visible(), Ids{});
  // The connection is usable again.
  apply({upsert(3)}, {}, "next");
  // Row 1 is stored as well but still hidden by its pending delete, so 3 shows alone.
  EXPECT_EQ(visible(), Ids{3});
}

TEST_F(StoreSync, ResetWipesRowsAndPositionKeepsSeedAndDestination) {
  apply({upsert(1), upsert(2)}, {.read_watermark = 1}, "pos");
  ASSERT_TRUE(store->set_alert_destination_id(77));
  const auto seed = store->jitter_seed();
  const std::uint64_t seq = store->add_pending_read(2);
  store->add_pending_delete(1);
  counter->take();
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(counter->take(), 1);
  EXPECT_EQ(ok(store->cursor()), std::nullopt);
  EXPECT_EQ(ok(store->max_id()), std::nullopt);
  EXPECT_EQ(ok(store->jitter_seed()), seed);
  EXPECT_EQ(ok(store->alert_destination_id()), std::optional<std::int64_t>(77));
  // The overlay is empty: a later removal finds nothing and still notifies.
  apply({upsert(1), upsert(2)});
  EXPECT_EQ(visible(), (Ids{2, 1}));
  // Either the stored watermark of 1 or the pending read of 2 would lower this count, so both must
  // be gone.
  EXPECT_EQ(ok(store->unread_count()), 2);
  counter->take();
  store->remove_pending_read(seq);
  EXPECT_EQ(counter->take(), 1);
}

TEST_F(StoreSync, ResetSyncNotifiesOnlyOnSuccessAndKeepsTheOverlay) {
  apply({upsert(1), upsert(2)});
  store->add_pending_delete(2);
  counter->take();
  ASSERT_TRUE(store->reset_sync());
  EXPECT_EQ(counter->take(), 1);
  apply({upsert(1), upsert(2)});
  // Row 2 was stored afresh and is still hidden, so its pending delete outlived the reset.
  EXPECT_EQ(visible(), Ids{1});

  RawDb raw(dir.file("store.sqlite"));
  raw.exec("CREATE TRIGGER keep BEFORE DELETE ON notification BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  counter->take();
  auto r = store->reset_sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(counter->take(), 0);
  EXPECT_EQ(visible(), Ids{1});
  // The cursor is unchanged too, so rows and position still belong together after the failure.
  EXPECT_EQ(ok(store->cursor()), std::optional<std::string>("c"));
  EXPECT_TRUE(store->wipe().error() == r.error());
}

TEST_F(StoreSync, FailedResetHidesTheOldAccountUntilAWipeSucceeds) {
  apply({upsert(1), upsert(2)}, {.read_watermark = 1}, "old-account");
  RawDb raw(dir.file("store.sqlite"));
  raw.exec("CREATE TRIGGER keep BEFORE DELETE ON notification BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  counter->take();

  auto r = store->reset();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "kept");
  // Unlike a failed reset_sync, this failure notifies: the rows are no longer shown, though they
  // are still in the file, and readers must learn of it.
  EXPECT_EQ(counter->take(), 1);
  // Nothing of the old account can be read.
  EXPECT_EQ(visible(), Ids{});
  EXPECT_EQ(ok(store->cursor()), std::nullopt);
  EXPECT_EQ(ok(store->max_id()), std::nullopt);
  EXPECT_EQ(ok(store->unread_count()), 0);
  EXPECT_EQ(ok(store->notification(2)), std::optional<NotificationRecord>{});
  EXPECT_EQ(ok(store->facets()), StoreFacets{});
  // A page cannot be written over the old rows while the wipe still fails.
  auto page = store->apply_sync_page({upsert(3)}, "new-account", {});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text, "kept");
  EXPECT_EQ(counter->take(), 0);
  // The file still holds the old cursor while the store answers as if empty; the two differ until
  // a wipe succeeds.
  EXPECT_EQ(raw.text("SELECT cursor FROM sync_meta"), std::optional<std::string>("old-account"));
  EXPECT_EQ(visible(), Ids{});

  // Once the wipe can run, the next page performs it first.
  raw.exec("DROP TRIGGER keep");
  apply({upsert(3)}, {}, "new-account");
  // Had the page only added its own row, the old rows 1 and 2 would be back in view here.
  EXPECT_EQ(visible(), Ids{3});
  EXPECT_EQ(ok(store->unread_count()), 1);
  EXPECT_EQ(ok(store->cursor()), std::optional<std::string>("new-account"));
}

// What the change listeners are told of each change: the rows that went out of view and came into it
// with what the counts know of them, whether the read watermark moved, and whole for what is not told
// row by row; changes numbered one after another, those since the last notify told together.
TEST_F(StoreSync, ChangeListenersAreToldWhichRowsWentAndCame) {
  struct Told final : StoreChangeListener {
    std::vector<StoreChange> changes;
    void changed(const StoreChange& change) override { changes.push_back(change); }
  };
  using Ids = std::vector<std::int64_t>;
  struct Case {
    const char* what;
    std::function<void(Store&)> change;
    Ids gone;
    Ids came;
    bool watermark_moved;
    bool whole;
  };
  // Each case starts from rows 1, 2 and 3. A row rewritten in place is told as both gone and come.
  // A row hidden by a pending delete left the view when that was added, so the page confirming it
  // must not tell it twice. A pending read moves the watermark as a stored one does.
  const std::vector<Case> cases = {
      {"a push", [](Store& s) { ASSERT_TRUE(s.apply_sync_page({upsert(record(9, "b"))}, "c", {})); }, {}, {9}, false,
       false},
      {"a row changed in place", [](Store& s) { ASSERT_TRUE(s.apply_sync_page({upsert(record(2, "b"))}, "c", {})); },
       {2}, {2}, false, false},
      {"a delete", [](Store& s) { ASSERT_TRUE(s.apply_sync_page({remove(3)}, "c", {})); }, {3}, {}, false, false},
      {"a delete of a row not there", [](Store& s) { ASSERT_TRUE(s.apply_sync_page({remove(8)}, "c", {})); }, {}, {},
       false, false},
      {"a delete of a row hidden by a delete in flight",
       [](Store& s) {
         s.add_pending_delete(3);
         ASSERT_TRUE(s.apply_sync_page({remove(3)}, "c", {}));
       },
       {3}, {}, false, false},
      {"the read watermark moved",
       [](Store& s) {
         StoreSyncMeta meta;
         meta.read_watermark = 3;
         ASSERT_TRUE(s.apply_sync_page({}, "c", meta));
       },
       {}, {}, true, false},
      {"a delete in flight and its end", [](Store& s) {
         s.add_pending_delete(2);
         s.remove_pending_delete(2);
       },
       {2}, {2}, false, false},
      {"mark all read in flight", [](Store& s) { s.add_pending_read(3); }, {}, {}, true, false},
      {"delete all in flight", [](Store& s) { s.add_pending_delete_all(3); }, {}, {}, false, true},
      {"a prune by the delete watermark",
       [](Store& s) {
         StoreSyncMeta meta;
         meta.delete_watermark = 1;
         ASSERT_TRUE(s.apply_sync_page({}, "c", meta));
       },
       {}, {}, false, true},
      {"a reset", [](Store& s) { ASSERT_TRUE(s.reset()); }, {}, {}, false, true},
  };
  for (const Case& c : cases) {
    TempDir here;
    auto s = open_file_store(here.file("store.sqlite"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->apply_sync_page({upsert(record(1)), upsert(record(2)), upsert(record(3))}, "c", {}));
    // Delivers the setup's changes before the listener is attached, so that it hears only those of
    // the case.
    s->notify();
    auto told = std::make_shared<Told>();
    auto sub = s->subscribe_changes(told);
    const auto before = s->settled_changes();
    ASSERT_TRUE(before) << c.what;
    c.change(*s);
    s->notify();
    ASSERT_FALSE(told->changes.empty()) << c.what;
    // Starts as an empty range at the number reached before the case. Each told change must begin
    // where the merged range ends, so a gap or an overlap is caught, and the range must finish at
    // the store's current number.
    StoreChange all{.from = *before, .to = *before};
    for (const StoreChange& one : told->changes) {
      EXPECT_EQ(one.from, all.to) << c.what;
      if (!one.empty()) all.append(one);
    }
    EXPECT_EQ(all.to, s->settled_changes()) << c.what;
    Ids gone, came;
    for (const RowFacts& r : all.gone) gone.push_back(r.id);
    for (const RowFacts& r : all.came) came.push_back(r.id);
    // A whole change is not told row by row, so its row lists are not compared.
    if (!c.whole) {
      EXPECT_EQ(gone, c.gone) << c.what;
      EXPECT_EQ(came, c.came) << c.what;
    }
    EXPECT_EQ(all.watermark_moved, c.watermark_moved) << c.what;
    EXPECT_EQ(all.whole, c.whole) << c.what;
  }
}

TEST_F(StoreSync, ListenersRunWithoutStoreLocksAndUnsubscribeOnDrop) {
  std::vector<std::size_t> seen;
  // The callback queries the store, which could deadlock if a store lock were held during the
  // call. 99 marks a failed read, a size that cannot occur here.
  auto sub = store->subscribe(make_listener([&] {
    auto rows = store->list({});  // reads back from inside the callback
    seen.push_back(rows ? rows->size() : 99);
  }));
  apply({upsert(1), upsert(2)});
  store->add_pending_delete(1);
  // Each changing call has run the callback by the time it returns, and the callback already sees
  // the new state: 2 rows, then 1.
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 1}));
  sub.reset();
  apply({upsert(3)});
  EXPECT_EQ(seen.size(), 2u);
  // A subscription that outlives its store does nothing when dropped.
  auto late = store->subscribe(make_listener([] {}));
  // The counter was built on the store and is dropped before it, which leaves late to outlive the
  // store.
  counter.reset();
  store.reset();
  late.reset();
}

}  // namespace
}  // namespace nimbet
