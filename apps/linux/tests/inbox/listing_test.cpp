// Tables of the inbox list's changes: worked out from the ids alone, a new, a gone or a re-read row
// touches only its own place and a swapped list signals its removal apart from its addition; and the
// lazy model over a listing renders only the rows asked for, keeps a bounded number of them, replaces
// a held row that reads otherwise in place, and gives the day sections as boundaries on the ids.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "glib/ref.hpp"
#include "ui/inbox/listing.hpp"
#include "ui/inbox/model.hpp"
#include "ui/inbox/row_item.hpp"

namespace nimbet::ui {
namespace {

constexpr std::int64_t kNow = 1'773'151'500;  // 2026-03-10 14:05:00 UTC

DayClock utc_clock() {
  GDateTime* t = g_date_time_new_from_unix_utc(kNow);
  DayClock clock = day_clock_at(t, true);
  g_date_time_unref(t);
  return clock;
}

// Ids newest first, one section; a negative id is an unread row.
Listing listing(std::vector<std::int64_t> signed_ids, DaySection section = DaySection::Today) {
  Listing out;
  for (std::int64_t id : signed_ids) {
    out.ids.push_back(id < 0 ? -id : id);
    out.unread.push_back(id < 0);
  }
  if (!out.ids.empty()) out.sections.emplace_back(section, out.ids.size());
  return out;
}

using Changes = std::vector<ListChange>;

TEST(InboxListing, ChangesComeFromTheIdsAlone) {
  struct Case {
    const char* what;
    Listing before, after;
    Changes stretch, replaced;
    bool sections_moved;
  };
  Listing two_days = listing({4, 3, 2, 1});
  two_days.sections = {{DaySection::Today, 2}, {DaySection::Yesterday, 2}};
  Listing after_midnight = two_days;
  after_midnight.sections = {{DaySection::Yesterday, 2}, {DaySection::Earlier, 2}};
  Listing pushed = listing({5, 4, 3, 2, 1});
  pushed.sections = {{DaySection::Today, 3}, {DaySection::Yesterday, 2}};
  Listing today_gone = listing({2, 1}, DaySection::Yesterday);
  const Case cases[] = {
      {"unchanged", listing({3, 2, 1}), listing({3, 2, 1}), {}, {}, false},
      {"a new row on top", listing({3, 2, 1}), listing({4, 3, 2, 1}), {{0, 0, 1}}, {}, false},
      {"a row gone in the middle", listing({4, 3, 2, 1}), listing({4, 2, 1}), {{1, 1, 0}}, {}, false},
      {"one row read", listing({-3, -2, -1}), listing({-3, -2, 1}), {}, {{2, 1, 1}}, false},
      {"two rows read far apart", listing({-4, 3, 2, -1}), listing({4, 3, 2, 1}), {}, {{0, 1, 1}, {3, 1, 1}},
       false},
      {"rows read side by side", listing({-4, -3, -2, 1}), listing({4, 3, -2, 1}), {}, {{0, 2, 2}}, false},
      {"rows gone at the end", listing({3, 2, 1}), listing({3}), {{1, 2, 0}}, {}, false},
      {"everything gone", listing({2, 1}), listing({}), {{0, 2, 0}}, {}, true},
      {"a first listing", listing({}), listing({2, 1}), {{0, 0, 2}}, {}, true},
      // A swap (a search, a filter): the removal and the addition apart.
      {"swapped", listing({6, 5, 4}), listing({3, 2}), {{0, 3, 0}, {0, 0, 2}}, {}, false},
      {"new and gone at once", listing({5, 3, 1}), listing({6, 5, 1, 0}), {{0, 3, 0}, {0, 0, 4}}, {}, false},
      {"a push into the first day", two_days, pushed, {{0, 0, 1}}, {}, false},
      {"midnight", two_days, after_midnight, {}, {{0, 4, 4}}, true},
      {"today's rows gone", two_days, today_gone, {{0, 2, 0}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ListingChanges changes = listing_changes(c.before, c.after);
    EXPECT_EQ(changes.stretch, c.stretch);
    EXPECT_EQ(changes.replaced, c.replaced);
    EXPECT_EQ(changes.sections_moved, c.sections_moved);
  }
}

TEST(InboxListing, PositionsAndSectionsFromTheIds) {
  Listing l = listing({9, 7, 8, 3, 2});
  l.sections = {{DaySection::Today, 2}, {DaySection::Yesterday, 1}, {DaySection::Earlier, 2}};
  EXPECT_EQ(position_in(l, 9), std::optional<std::size_t>(0));
  EXPECT_EQ(position_in(l, 8), std::optional<std::size_t>(2));
  EXPECT_EQ(position_in(l, 2), std::optional<std::size_t>(4));
  EXPECT_EQ(position_in(l, 5), std::nullopt);
  EXPECT_EQ(section_at(l, 3).section, DaySection::Earlier);
  EXPECT_EQ(section_at(l, 3).start, 3u);
  EXPECT_EQ(section_at(l, 3).end, 5u);
  EXPECT_EQ(section_at(l, 1).section, DaySection::Today);
}

// A model over records 1..n kept here, with its signals and the ids it read.
struct ModelFixture {
  std::vector<NotificationRecord> records;
  std::vector<std::vector<std::int64_t>> fetched;
  glib::Ref<NimbetInboxModel> model;
  Changes changes;
  int sections_changed = 0;
  DayClock clock = utc_clock();

  explicit ModelFixture(std::int64_t n) {
    for (std::int64_t id = 1; id <= n; ++id) records.push_back(record(id));
    model = glib::Ref<NimbetInboxModel>::adopt(inbox_model::create([this](std::span<const std::int64_t> ids) {
      fetched.emplace_back(ids.begin(), ids.end());
      std::vector<NotificationRecord> out;
      for (std::int64_t id : ids) {
        if (id >= 1 && id <= static_cast<std::int64_t>(records.size())) out.push_back(records[id - 1]);
      }
      return out;
    }));
    g_signal_connect(model.get(), "items-changed",
                     G_CALLBACK(+[](GListModel*, guint p, guint r, guint a, gpointer self) {
                       static_cast<ModelFixture*>(self)->changes.push_back({p, r, a});
                     }),
                     this);
    g_signal_connect(model.get(), "sections-changed", G_CALLBACK(+[](GtkSectionModel*, guint, guint, gpointer self) {
                       ++static_cast<ModelFixture*>(self)->sections_changed;
                     }),
                     this);
  }
  static NotificationRecord record(std::int64_t id, std::string event = "") {
    NotificationRecord r;
    r.id = id;
    r.date = {kNow - 600 + id, 0};
    r.application = "Backups";
    r.event = event.empty() ? "Job " + std::to_string(id) : event;
    return r;
  }
  // All records, newest first, unread.
  Listing all() const {
    Listing l;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      l.ids.push_back(it->id);
      l.unread.push_back(true);
    }
    if (!l.ids.empty()) l.sections.emplace_back(DaySection::Today, l.ids.size());
    return l;
  }
  void show(Listing l, std::span<const NotificationRecord> fresh = {}) {
    changes.clear();
    sections_changed = 0;
    inbox_model::show(model.get(), std::move(l), clock, fresh);
  }
  glib::Ref<NimbetInboxRowItem> item(guint position) {
    return glib::Ref<NimbetInboxRowItem>::adopt(
        static_cast<NimbetInboxRowItem*>(g_list_model_get_item(G_LIST_MODEL(model.get()), position)));
  }
  const Rendered& at(guint position) { return row_item::rendered(item(position).get()); }
};

TEST(InboxModel, RendersOnlyTheRowsAskedForInPagesAndKeepsABoundedNumber) {
  ModelFixture f(10'000);
  f.show(f.all());
  EXPECT_EQ(f.changes, (Changes{{0, 0, 10'000}}));
  EXPECT_EQ(g_list_model_get_n_items(G_LIST_MODEL(f.model.get())), 10'000u);
  EXPECT_TRUE(f.fetched.empty()) << "nothing is read before GTK asks";

  // One row asked for: its page is read in one go, and the rows beside it need no more reading.
  EXPECT_EQ(f.at(130).id, 9'870);
  ASSERT_EQ(f.fetched.size(), 1u);
  EXPECT_EQ(f.fetched[0].size(), inbox_model::kPageRows);
  EXPECT_EQ(f.at(131).id, 9'869);
  EXPECT_EQ(f.fetched.size(), 1u);

  // Every row once, none held: the model keeps no more than its cache.
  for (guint i = 0; i < 10'000; ++i) f.item(i);
  EXPECT_LE(inbox_model::held_ids(f.model.get()).size(), inbox_model::kCachedItems + inbox_model::kPageRows);
  EXPECT_EQ(inbox_model::position_of(f.model.get(), 1), std::optional<std::size_t>(9'999));
  EXPECT_EQ(inbox_model::id_at(f.model.get(), 9'999), std::optional<std::int64_t>(1));
}

// The unread bit of each row of an index: unread above the read watermark, in every section.
TEST(InboxListing, AnIndexsRowsAreUnreadAboveItsReadWatermark) {
  struct Case {
    std::optional<std::int64_t> watermark;
    std::vector<bool> unread;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {true, true, true, true, true, true}},
      {5, {true, true, false, true, false, false}},
      {9, {false, false, false, false, false, false}},
      {0, {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    InboxIndex index;
    index.ids = {9, 7, 5, 8, 3, 1};
    index.sections = {{DaySection::Today, 3}, {DaySection::Earlier, 3}};
    index.read_watermark = c.watermark;
    const Listing copied = listing_of(index);
    const Listing taken = listing_of(std::move(index));
    EXPECT_EQ(taken.unread, c.unread) << c.watermark.value_or(-1);
    EXPECT_EQ(copied, taken);
    EXPECT_EQ(taken.ids, (std::vector<std::int64_t>{9, 7, 5, 8, 3, 1}));
  }
}

// Changes worked out ahead are signalled as given when they start from the listing shown, and worked
// out afresh otherwise; the model keeps the listing it is given, not a copy.
TEST(InboxModel, ChangesWorkedOutAheadAreUsedOnlyFromTheListingShown) {
  ModelFixture f(100);
  auto shown = std::make_shared<const Listing>(f.all());
  inbox_model::show(f.model.get(), shown, f.clock);
  EXPECT_EQ(inbox_model::shared_listing(f.model.get()).get(), shown.get());

  f.records.push_back(ModelFixture::record(101));
  auto next = std::make_shared<const Listing>(f.all());
  // As a whole swap, to tell them from the single insertion the model works out itself.
  const ListingChanges swap{{{0, 100, 0}, {0, 0, 101}}, {}, false};
  const ChangesFrom elsewhere{std::make_shared<const Listing>(*shown), swap};
  f.changes.clear();
  inbox_model::show(f.model.get(), next, f.clock, {}, &elsewhere);
  EXPECT_EQ(f.changes, (Changes{{0, 0, 1}}));

  f.records.push_back(ModelFixture::record(102));
  auto last = std::make_shared<const Listing>(f.all());
  const ListingChanges swap_again{{{0, 101, 0}, {0, 0, 102}}, {}, false};
  const ChangesFrom ahead{next, swap_again};
  f.changes.clear();
  inbox_model::show(f.model.get(), last, f.clock, {}, &ahead);
  EXPECT_EQ(f.changes, (Changes{{0, 101, 0}, {0, 0, 102}}));
  EXPECT_EQ(g_list_model_get_n_items(G_LIST_MODEL(f.model.get())), 102u);
  EXPECT_EQ(f.at(0).id, 102);
}

TEST(InboxModel, APushOrAChangedRowIsOneChangeOfOneRow) {
  ModelFixture f(100);
  f.show(f.all());
  const auto top = f.item(0);
  const auto second = f.item(1);

  // A new row on top: one insertion; the held rows stay the same objects.
  f.records.push_back(ModelFixture::record(101));
  f.show(f.all());
  EXPECT_EQ(f.changes, (Changes{{0, 0, 1}}));
  EXPECT_EQ(f.item(1).get(), top.get());
  EXPECT_EQ(f.at(0).id, 101);

  // A held row whose text changed, read fresh: replaced in place, the others untouched.
  f.records[98] = ModelFixture::record(99, "Job 99 failed");
  const NotificationRecord fresh[] = {f.records[98], f.records[99]};
  f.show(f.all(), fresh);
  EXPECT_EQ(f.changes, (Changes{{2, 1, 1}}));
  EXPECT_EQ(f.at(2).event, "Job 99 failed");
  EXPECT_EQ(f.item(1).get(), top.get());

  // A row read that nobody holds: still one replacement, so whatever shows it shows it read.
  Listing read = f.all();
  read.unread[70] = false;
  f.show(read);
  EXPECT_EQ(f.changes, (Changes{{70, 1, 1}}));
  EXPECT_FALSE(f.at(70).unread);
  EXPECT_TRUE(f.at(69).unread);

  // Unchanged: nothing at all.
  f.show(read);
  EXPECT_TRUE(f.changes.empty());
  EXPECT_EQ(f.sections_changed, 0);
}

TEST(InboxModel, SectionsAreBoundariesOnTheIdsAndMidnightMovesThem) {
  ModelFixture f(6);
  Listing l = f.all();
  l.sections = {{DaySection::Today, 2}, {DaySection::Yesterday, 3}, {DaySection::Earlier, 1}};
  f.show(l);
  guint start = 0, end = 0;
  gtk_section_model_get_section(GTK_SECTION_MODEL(f.model.get()), 3, &start, &end);
  EXPECT_EQ(start, 2u);
  EXPECT_EQ(end, 5u);
  gtk_section_model_get_section(GTK_SECTION_MODEL(f.model.get()), 6, &start, &end);
  EXPECT_EQ(start, 6u);
  EXPECT_EQ(end, G_MAXUINT);
  const auto held = f.item(0);
  EXPECT_EQ(row_item::rendered(held.get()).section, DaySection::Today);

  // Midnight: the same ids, each a day older.
  l.sections = {{DaySection::Yesterday, 2}, {DaySection::Earlier, 4}};
  f.show(l);
  EXPECT_EQ(f.sections_changed, 1);
  EXPECT_EQ(f.changes, (Changes{{0, 5, 5}}));
  EXPECT_EQ(f.at(0).section, DaySection::Yesterday);
  EXPECT_EQ(f.at(3).section, DaySection::Earlier);
}

}  // namespace
}  // namespace nimbet::ui
