/*
 * Tests the inbox model, which sits on an in-memory store and turns its records into filtered,
 * day-sectioned pages with folder and facet counts. Setters change the filter or the day bounds
 * and tell listeners; load, index, head and rows then read the store, while the counts are cached
 * until a store change or a folder or facet change drops them. Several tests wipe the store
 * silently to tell cached counts from fresh ones. The longest test compares a model that follows
 * store changes step by step with a new model reading the same store.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "inbox.hpp"
#include "search_text.hpp"

namespace nimbet {
namespace {

using test::Counter;
using test::record;

// One store, one model on it and a counter of the model's notifications. Tests build a new one per
// case so that neither filter nor cache leaks from one case into the next.
struct InboxFixture {
  std::shared_ptr<Store> store = test::memory_store();
  std::shared_ptr<Inbox> inbox = Inbox::create(store);
  Counter changes;
  // Declared last and so destroyed first: the subscription ends before the counter and the model
  // it was made from go away.
  std::shared_ptr<Subscription> sub = inbox->subscribe(changes.listener);

  // Runs `action` with the facet counts cached and the store emptied behind the model's back (a wipe
  // tells no one): whether the counts were computed afresh, and how often the listeners were told.
  struct Outcome {
    bool dropped;
    int notifies;
  };
  // The steps depend on their order: the put makes the inbox count 1, reading the facets caches
  // that, and the wipe empties the store unannounced. After the action a count of 0 means a fresh
  // read and a count of 1 means the cache was used.
  Outcome run(const std::function<void()>& action) {
    test::put(*store, {record(1)});
    EXPECT_EQ(inbox->facets()->folders[0].count, 1);
    EXPECT_TRUE(store->wipe());
    // Taken after the put, which notifies by itself; otherwise that call would be counted as the
    // action's.
    int before = changes.calls;
    action();
    int notifies = changes.calls - before;
    // The notifications are counted before this read of the facets, so the result covers the
    // action alone.
    return {inbox->facets()->folders[0].count == 0, notifies};
  }
};

// Tells apart three outcomes: no change does nothing, a search text change notifies but keeps the
// counts, and a folder or facet change does both.
TEST(Inbox, SettersDropTheFacetsAndNotifyByWhatChanged) {
  using Setup = std::function<void(Inbox&)>;
  struct Case {
    const char* what;
    // Runs before the measured part, so its own notifications and dropped counts are not held
    // against the action.
    Setup setup;
    std::function<void(Inbox&)> action;
    bool drops;
    int notifies;
  };
  auto none = [](Inbox&) {};
  // A new model starts in the Inbox folder with no facets and no search text, which is why setting
  // that folder or clearing at once is a no-op. In the last row the Unread folder is set, yet
  // clear_filters still finds nothing to clear, because the folder is not one of the filters it
  // resets.
  const std::vector<Case> cases = {
      {"same folder", none, [](Inbox& i) { i.set_folder(InboxFolder::Inbox); }, false, 0},
      {"other folder", none, [](Inbox& i) { i.set_folder(InboxFolder::Unread); }, true, 1},
      {"toggle an application", none, [](Inbox& i) { i.toggle_facet(SidebarFacet::application("a")); }, true, 1},
      {"toggle a priority", none, [](Inbox& i) { i.toggle_facet(SidebarFacet::priority(Priority::high)); }, true,
       1},
      {"toggle back", [](Inbox& i) { i.toggle_facet(SidebarFacet::application("a")); },
       [](Inbox& i) { i.toggle_facet(SidebarFacet::application("a")); }, true, 1},
      {"search text", none, [](Inbox& i) { i.set_search_text("x"); }, false, 1},
      {"same search text", [](Inbox& i) { i.set_search_text("x"); }, [](Inbox& i) { i.set_search_text("x"); },
       false, 0},
      {"clear nothing", none, [](Inbox& i) { i.clear_filters(); }, false, 0},
      {"clear a search text", [](Inbox& i) { i.set_search_text("x"); }, [](Inbox& i) { i.clear_filters(); }, false,
       1},
      {"clear a priority", [](Inbox& i) { i.toggle_facet(SidebarFacet::priority(Priority::normal)); },
       [](Inbox& i) { i.clear_filters(); }, true, 1},
      {"clear keeps the folder", [](Inbox& i) { i.set_folder(InboxFolder::Unread); },
       [](Inbox& i) { i.clear_filters(); }, false, 0},
  };
  for (const Case& c : cases) {
    InboxFixture f;
    c.setup(*f.inbox);
    auto out = f.run([&] { c.action(*f.inbox); });
    EXPECT_EQ(out.dropped, c.drops) << c.what;
    EXPECT_EQ(out.notifies, c.notifies) << c.what;
  }
}

// Selected facets are kept in the order they were picked, and toggling one again removes it
// without moving the others: a, b, c, then a leaves b, c.
TEST(Inbox, ToggleKeepsSelectionOrderAndTwiceRestoresTheFilter) {
  InboxFixture f;
  f.inbox->toggle_facet(SidebarFacet::application("a"));
  f.inbox->toggle_facet(SidebarFacet::application("b"));
  f.inbox->toggle_facet(SidebarFacet::application("c"));
  f.inbox->toggle_facet(SidebarFacet::application("a"));
  f.inbox->toggle_facet(SidebarFacet::priority(Priority::high));
  f.inbox->toggle_facet(SidebarFacet::priority(Priority::emergency));
  EXPECT_EQ(f.inbox->filter().applications, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(f.inbox->filter().priorities, (std::vector<Priority>{Priority::high, Priority::emergency}));
  f.inbox->set_search_text("q");
  f.inbox->clear_filters();
  // The folder was never changed here, so after clearing the whole filter equals a default one.
  EXPECT_EQ(f.inbox->filter(), InboxFilter{});
  // Six toggles, one search text and one clear make 8; clearing a search text and two priorities
  // at once notifies a single time.
  EXPECT_EQ(f.changes.calls, 8);
}

// A store notification reaches the model's listeners once and drops the cached counts, even though
// the notification itself does not say what changed.
TEST(Inbox, StoreChangesDropTheFacetsAndNotify) {
  InboxFixture f;
  auto out = f.run([&] { f.store->notify(); });
  EXPECT_TRUE(out.dropped);
  EXPECT_EQ(out.notifies, 1);
  int before = f.changes.calls;
  test::put(*f.store, {record(5)});
  EXPECT_EQ(f.changes.calls, before + 1);
}

// Rows with a selection but no records must still be listed with count 0, so that the user can
// switch them off again.
TEST(Inbox, FacetCountsMergeTheSelectionWithTheStoresCounts) {
  InboxFixture f;
  std::vector<NotificationRecord> rows;
  std::int64_t id = 1;
  // Gives ids 1 to 3 to b, 4 to 6 to a and 7 to 11 to c. The first row of each application is high
  // priority, which makes 3 high and 8 normal rows.
  for (auto [app, n] : std::vector<std::pair<std::string, int>>{{"b", 3}, {"a", 3}, {"c", 5}}) {
    for (int i = 0; i < n; ++i) rows.push_back(record(id++, app, i == 0 ? Priority::high : Priority::normal));
  }
  // The read watermark 2 marks ids 1 and 2 as read, leaving 9 of the 11 rows unread.
  test::put(*f.store, rows, 2);
  f.inbox->set_folder(InboxFolder::Unread);
  // Picked out of alphabetical order, and two of the three have no records, so the expected order
  // below cannot come from the order of selection.
  for (const char* app : {"zz", "a", "aa"}) f.inbox->toggle_facet(SidebarFacet::application(app));
  f.inbox->toggle_facet(SidebarFacet::priority(Priority::very_low));
  f.inbox->toggle_facet(SidebarFacet::priority(Priority::normal));
  f.inbox->toggle_facet(SidebarFacet::priority(Priority::emergency));

  auto counts = f.inbox->facets();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->folders[0], (FolderRow{.folder = InboxFolder::Inbox, .count = 11, .selected = false}));
  EXPECT_EQ(counts->folders[1], (FolderRow{.folder = InboxFolder::Unread, .count = 9, .selected = true}));
  ASSERT_EQ(counts->sections.size(), 2u);
  EXPECT_EQ(counts->sections[0].kind, FacetSectionKind::Applications);
  // Sorted by count downwards and then by name, whether selected or not. The counts ignore the
  // Unread folder and the selection: b shows 3 although two of its rows are read.
  EXPECT_EQ(counts->sections[0].rows, (std::vector<FacetRow>{
                                          {SidebarFacet::application("c"), 5, false},
                                          {SidebarFacet::application("a"), 3, true},
                                          {SidebarFacet::application("b"), 3, false},
                                          {SidebarFacet::application("aa"), 0, true},
                                          {SidebarFacet::application("zz"), 0, true},
                                      }));
  EXPECT_EQ(counts->sections[1].kind, FacetSectionKind::Priorities);
  // Priorities go from the most to the least urgent and not by count: emergency with 0 stands
  // before normal with 8.
  EXPECT_EQ(counts->sections[1].rows, (std::vector<FacetRow>{
                                          {SidebarFacet::priority(Priority::emergency), 0, true},
                                          {SidebarFacet::priority(Priority::high), 3, false},
                                          {SidebarFacet::priority(Priority::normal), 8, true},
                                          {SidebarFacet::priority(Priority::very_low), 0, true},
                                      }));
}

// A section needs at least one row to appear, and rows come from records or from the selection.
// The two folder rows are there even at count 0.
TEST(Inbox, EmptyStoreWithoutSelectionHasNoSections) {
  InboxFixture f;
  auto counts = f.inbox->facets();
  ASSERT_TRUE(counts);
  EXPECT_TRUE(counts->sections.empty());
  EXPECT_EQ(counts->folders[0], (FolderRow{.folder = InboxFolder::Inbox, .count = 0, .selected = true}));
  EXPECT_EQ(counts->folders[1], (FolderRow{.folder = InboxFolder::Unread, .count = 0, .selected = false}));
}

// The limit counts characters, not bytes, and NUL characters are removed from the text. The stored
// filter and the rows found are both checked, so the search must use the shortened text.
TEST(Inbox, SearchTextIsCutToTheLimitAndLosesItsNulCharacters) {
  // Longer than the limit, so a search for exactly kSearchTextLimit x's still finds this
  // application name.
  const std::string long_name(kSearchTextLimit + 200, 'x');
  std::string letters;  // one character more than the limit, two bytes each
  // The loop runs to the limit inclusive and so adds one letter too many. The cut must leave 2 *
  // kSearchTextLimit bytes and not split a two-byte letter.
  for (std::size_t i = 0; i <= kSearchTextLimit; ++i) letters += "\xc3\xa9";
  struct Case {
    const char* what;
    std::string typed;
    std::string searched;
    std::vector<std::int64_t> ids;
  };
  // The percent signs find nothing, which shows that they are searched as plain characters and not
  // as wildcards. The NUL cases need explicit lengths, since a plain literal would end at the NUL;
  // a lone NUL becomes the empty text, which lists every row.
  const Case cases[] = {
      {"60,000 characters", std::string(60'000, 'x'), std::string(kSearchTextLimit, 'x'), {3}},
      {"1 MB", std::string(1 << 20, 'y'), std::string(kSearchTextLimit, 'y'), {}},
      {"30,000 percent signs", std::string(30'000, '%'), std::string(kSearchTextLimit, '%'), {}},
      {"a NUL inside", std::string("a\0zzz", 5), "azzz", {2}},
      {"a lone NUL", std::string(1, '\0'), "", {4, 3, 2, 1}},
      {"two-byte letters", letters, letters.substr(0, 2 * kSearchTextLimit), {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InboxFixture f;
    test::put(*f.store, {record(1, "alpha"), record(2, "azzz"), record(3, long_name),
                         record(4, letters.substr(0, 2 * kSearchTextLimit))});
    f.inbox->set_search_text(c.typed);
    EXPECT_EQ(f.inbox->filter().search_text, c.searched);
    auto page = f.inbox->load();
    ASSERT_TRUE(page) << page.error().text;
    std::vector<std::int64_t> ids;
    for (const auto& [section, rows] : page->sections) {
      for (const auto& r : rows) ids.push_back(r.id);
    }
    EXPECT_EQ(ids, c.ids);
  }
}

// Separates the two halves of a page: the rows are read on each load, the counts come from the
// cache, and a search text leaves the counts alone.
TEST(Inbox, SearchReReadsOnlyTheListWhileTheFacetsStayCached) {
  InboxFixture f;
  test::put(*f.store, {record(1, "mail"), record(2, "chat")});
  auto first = f.inbox->load();
  ASSERT_TRUE(first);
  f.inbox->set_search_text("mail");
  auto page = f.inbox->load();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->facets, first->facets);  // counts ignore the search text
  ASSERT_EQ(page->sections.size(), 1u);
  EXPECT_EQ(page->sections[0].second.size(), 1u);
  EXPECT_EQ(page->filter.search_text, "mail");
  // Loading again reads the rows afresh but keeps the cached counts.
  ASSERT_TRUE(f.store->wipe());
  page = f.inbox->load();
  EXPECT_TRUE(page->sections.empty());
  // The total still says 2 with no rows on the page, because it comes from the cached counts and
  // the wipe notified no one.
  EXPECT_EQ(page->total, 2);
}

// A section includes its own starting instant, compared by seconds and then nanoseconds. A section
// without rows is left out of the page.
TEST(Inbox, DaySectionsStartExactlyAtTheDayBounds) {
  InboxFixture f;
  const std::int64_t today = 1'700'000'000;
  const std::int64_t yesterday = today - 86'400;
  // Row 1 lies 1 ms before the start of yesterday, so it falls under Earlier only if the
  // nanoseconds do not push it over the bound.
  test::put(*f.store, {record(4, "a", Priority::normal, {today + 60, 0}), record(3, "a", Priority::normal, {today, 0}),
                       record(2, "a", Priority::normal, {yesterday, 0}),
                       record(1, "a", Priority::normal, {yesterday - 1, 999'000'000})});
  auto ids = [](const std::vector<NotificationRecord>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  using Sections = std::vector<std::pair<DaySection, std::vector<std::int64_t>>>;
  // Loads again on each call, so each check below sees the bounds set just before it.
  auto sections = [&] {
    Sections out;
    auto page = f.inbox->load();
    for (const auto& [s, rows] : page->sections) out.emplace_back(s, ids(rows));
    return out;
  };

  // Without bounds there is no today or yesterday, and all rows go under Earlier.
  EXPECT_EQ(sections(), (Sections{{DaySection::Earlier, {4, 3, 2, 1}}}));
  f.inbox->set_day_bounds(DayBounds{{today, 0}, {yesterday, 0}});
  EXPECT_EQ(sections(),
            (Sections{{DaySection::Today, {4, 3}}, {DaySection::Yesterday, {2}}, {DaySection::Earlier, {1}}}));
  // One nanosecond later, the row at the start of today belongs to yesterday.
  f.inbox->set_day_bounds(DayBounds{{today, 1}, {yesterday, 1}});
  EXPECT_EQ(sections(),
            (Sections{{DaySection::Today, {4}}, {DaySection::Yesterday, {3}}, {DaySection::Earlier, {2, 1}}}));
  // Today now starts an hour after the old bound. Row 4, 60 seconds after the old bound, and row
  // 3, exactly on it, both become yesterday, and no Today section appears.
  f.inbox->set_day_bounds(DayBounds{{today + 3600, 0}, {today, 0}});
  EXPECT_EQ(sections(), (Sections{{DaySection::Yesterday, {4, 3}}, {DaySection::Earlier, {2, 1}}}));
}

// "Never set" differs from "set to absent": the first call notifies even with nullopt. Later calls
// notify when the value differs, down to a nanosecond.
TEST(Inbox, DayBoundsNotifyOnTheFirstSettingAndOnChanges) {
  InboxFixture f;
  DayBounds a{{100, 0}, {10, 0}};
  struct Step {
    std::optional<DayBounds> bounds;
    int notifies;
  };
  // The steps run on one fixture, so each is judged against the bounds that the step before it
  // left.
  const std::vector<Step> steps = {
      {std::nullopt, 1},                    // nothing set before: always
      {a, 1},                               // nothing set before
      {a, 0},                               // unchanged
      {DayBounds{{100, 5}, {10, 0}}, 1},    // nanoseconds of today
      {DayBounds{{100, 5}, {10, 1}}, 1},    // nanoseconds of yesterday
      {std::nullopt, 1},                    // becomes absent
  };
  int i = 0;
  for (const Step& s : steps) {
    auto out = f.run([&] { f.inbox->set_day_bounds(s.bounds); });
    // Bounds decide how rows are grouped, not how many there are, so the counts must stay cached.
    EXPECT_FALSE(out.dropped) << "step " << i;
    EXPECT_EQ(out.notifies, s.notifies) << "step " << i;
    EXPECT_EQ(f.inbox->day_bounds(), s.bounds);
    ++i;
  }
}

// An empty page can mean three things, and the state says which. A search text comes before the
// all-read reason, and a store without rows is Empty even in the Unread folder.
TEST(Inbox, PageStateAndCounts) {
  struct Case {
    const char* what;
    std::vector<NotificationRecord> rows;
    std::optional<std::int64_t> read;
    InboxFolder folder;
    std::string search;
    InboxPageState state;
    std::int64_t total, unread;
    std::size_t unread_on_page;
  };
  // The number after the rows is the read watermark. With 1, ids 2 and 3 of three are unread, so
  // the total is 3 and the unread count 2 in both folders. In the all-read rows the total stays 2
  // although the page shows none.
  const std::vector<Case> cases = {
      {"empty store", {}, {}, InboxFolder::Unread, "", InboxPageState::Empty, 0, 0, 0},
      {"all read, unread folder", {record(1), record(2)}, 2, InboxFolder::Unread, "", InboxPageState::AllRead, 2, 0,
       0},
      {"all read, search text", {record(1), record(2)}, 2, InboxFolder::Unread, "x", InboxPageState::NoMatches, 2, 0,
       0},
      {"rows", {record(1), record(2), record(3)}, 1, InboxFolder::Inbox, "", InboxPageState::Rows, 3, 2, 2},
      {"unread rows", {record(1), record(2), record(3)}, 1, InboxFolder::Unread, "", InboxPageState::Rows, 3, 2, 2},
  };
  for (const Case& c : cases) {
    InboxFixture f;
    if (!c.rows.empty()) test::put(*f.store, c.rows, c.read);
    f.inbox->set_folder(c.folder);
    f.inbox->set_search_text(c.search);
    auto page = f.inbox->load();
    ASSERT_TRUE(page) << c.what;
    EXPECT_EQ(page->state, c.state) << c.what;
    EXPECT_EQ(page->total, c.total) << c.what;
    EXPECT_EQ(page->unread, c.unread) << c.what;
    EXPECT_EQ(page->unread_on_page, c.unread_on_page) << c.what;
  }
}

// The index holds the ids of the page in its order with its sections as row counts, and the page's
// counts and state; the head is the page cut after its first rows; rows by id are the page's records.
TEST(Inbox, IndexHeadAndRowsAgreeWithTheLoadedPage) {
  const std::int64_t today = 1'700'000'000;
  const std::int64_t yesterday = today - 86'400;
  struct Case {
    const char* what;
    std::optional<DayBounds> bounds;
    InboxFolder folder;
    std::string search;
  };
  const std::vector<Case> cases = {
      {"no bounds", std::nullopt, InboxFolder::Inbox, ""},
      {"three sections", DayBounds{{today, 0}, {yesterday, 0}}, InboxFolder::Inbox, ""},
      {"unread", DayBounds{{today, 0}, {yesterday, 0}}, InboxFolder::Unread, ""},
      {"all read", DayBounds{{today, 0}, {yesterday, 0}}, InboxFolder::Unread, ""},
      {"no matches", DayBounds{{today, 0}, {yesterday, 0}}, InboxFolder::Inbox, "nothing"},
  };
  for (const Case& c : cases) {
    InboxFixture f;
    // The dates do not follow the ids, so sections cannot be told from id order. Watermark 3
    // leaves 4, 5 and 6 unread and 6 leaves none; the choice hangs on the case being called "all
    // read", here and again below.
    test::put(*f.store,
              {record(6, "a", Priority::normal, {yesterday - 5, 0}), record(5, "b", Priority::high, {today + 9, 0}),
               record(4, "a", Priority::normal, {today, 0}), record(3, "a", Priority::normal, {yesterday, 0}),
               record(2, "b", Priority::normal, {today + 1, 0}), record(1, "a", Priority::normal, {yesterday - 1, 0})},
              std::string(c.what) == "all read" ? 6 : 3);
    f.inbox->set_day_bounds(c.bounds);
    f.inbox->set_folder(c.folder);
    f.inbox->set_search_text(c.search);
    const InboxPage page = *f.inbox->load();
    const InboxIndex index = *f.inbox->index();

    const std::int64_t watermark = std::string(c.what) == "all read" ? 6 : 3;
    InboxIndex expected;
    // Copies just the summary part that page and index have in common; the watermark, sections and
    // ids are filled in separately.
    static_cast<InboxSummary&>(expected) = page;
    expected.read_watermark = watermark;
    std::vector<std::int64_t> page_ids;
    for (const auto& [section, rows] : page.sections) {
      expected.sections.emplace_back(section, rows.size());
      for (const auto& r : rows) page_ids.push_back(r.id);
    }
    expected.ids = page_ids;
    EXPECT_EQ(index, expected) << c.what;

    // 0 takes nothing and 10 exceeds the six rows. With three sections, 2 ends inside Today's
    // three rows, while 4 takes those three and the single row of yesterday.
    for (std::size_t limit : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{10}}) {
      const InboxPage head = *f.inbox->head(limit);
      std::vector<std::int64_t> head_ids;
      std::size_t unread = 0;
      InboxPage cut;
      for (const auto& [section, rows] : page.sections) {
        for (const auto& r : rows) {
          // Leaves just the inner loop. Later sections stop here at once too, before a section is
          // added, so the cut holds no empty sections.
          if (head_ids.size() == limit) break;
          if (cut.sections.empty() || cut.sections.back().first != section) {
            cut.sections.emplace_back(section, std::vector<NotificationRecord>{});
          }
          cut.sections.back().second.push_back(r);
          head_ids.push_back(r.id);
          unread += r.read ? 0 : 1;
        }
      }
      EXPECT_EQ(head.sections, cut.sections) << c.what << " " << limit;
      EXPECT_EQ(head.unread_on_page, unread) << c.what << " " << limit;
      EXPECT_EQ(head.filter, page.filter) << c.what;
      // An empty head is Empty or NoMatches, decided by the search text alone. So a limit of 0
      // gives Empty even when the store has rows, and the all-read case gives Empty where the full
      // page says AllRead.
      EXPECT_EQ(head.state, head_ids.empty() ? (c.search.empty() ? InboxPageState::Empty : InboxPageState::NoMatches)
                                             : InboxPageState::Rows)
          << c.what << " " << limit;
    }

    // Asking for the index's ids must give back full records in the same order as the page.
    const auto rows = *f.inbox->rows(index.ids);
    std::vector<NotificationRecord> flat;
    for (const auto& [section, section_rows] : page.sections) flat.insert(flat.end(), section_rows.begin(), section_rows.end());
    EXPECT_EQ(rows, flat) << c.what;
  }
}

// Each change of the store, with a filter set and the counts and listing kept from before it: the
// counts brought over the change and the listing made from the rows it touched are those that a
// model counting and reading afresh finds, and a change not told row by row asks for a fresh read.
TEST(Inbox, CountsAndListingFollowEachChangeAsAFreshReadFindsThem) {
  // Rows are placed relative to these two bounds, so that changes can move a row from one day
  // section to another.
  const std::int64_t today = 1'700'000'000;
  const std::int64_t yesterday = today - 86'400;
  const DayBounds bounds{{today, 0}, {yesterday, 0}};
  auto row = [&](std::int64_t id, std::string app, Priority p, std::int64_t date, std::string event = "") {
    NotificationRecord r = record(id, std::move(app), p, {date, 0});
    if (!event.empty()) r.event = std::move(event);
    return r;
  };
  // Watermark 3 makes rows 1 to 3 read. Rows 3, 5 and 8 mention "deploy", one in each day section,
  // so the search filter has a match in each.
  auto seed = [&](Store& store) {
    test::put(store,
              {row(1, "a", Priority::very_low, yesterday - 500), row(2, "b", Priority::normal, yesterday - 400),
               row(3, "a", Priority::high, yesterday - 300, "deploy failed"), row(4, "c", Priority::normal, yesterday + 10),
               row(5, "b", Priority::emergency, yesterday + 20, "deploy done"), row(6, "a", Priority::normal, today + 5),
               row(7, "a", Priority::normal, today + 6), row(8, "b", Priority::very_low, today + 7, "deploy started")},
              3);
  };
  using Filter = std::function<void(Inbox&)>;
  using Change = std::function<void(Store&)>;
  const std::vector<std::pair<const char*, Filter>> filters = {
      {"everything", [](Inbox&) {}},
      {"unread", [](Inbox& i) { i.set_folder(InboxFolder::Unread); }},
      {"application a", [](Inbox& i) { i.toggle_facet(SidebarFacet::application("a")); }},
      {"a search", [](Inbox& i) { i.set_search_text("deploy"); }},
  };
  struct Case {
    const char* what;
    Change change;
    // Whether index_after is expected to bring the old listing up to date. False means it returns
    // an empty optional and the caller has to read the index again.
    bool row_by_row;
  };
  const std::vector<Case> cases = {
      {"a push of today", [&](Store& s) { test::put(s, {row(9, "d", Priority::high, today + 9, "deploy again")}); },
       true},
      {"a push of an old date", [&](Store& s) { test::put(s, {row(10, "a", Priority::normal, yesterday - 900)}); },
       true},
      {"a row changed in place", [&](Store& s) { test::put(s, {row(6, "c", Priority::emergency, today + 5, "deploy")}); },
       true},
      {"a row moved to another day", [&](Store& s) { test::put(s, {row(2, "b", Priority::normal, today + 8)}); },
       true},
      {"a delete", [](Store& s) { test::remove(s, 5); }, true},
      {"a delete of a row not there", [](Store& s) { test::remove(s, 42); }, true},
      {"the read watermark moved", [](Store& s) { test::put(s, {}, 6); }, true},
      {"mark all read in flight", [](Store& s) { s.add_pending_read(8); }, true},
      {"mark all read that failed",
       [](Store& s) {
         // The sequence number returned by the add identifies the pending entry to take back;
         // afterwards rows 4 to 8 must be unread again.
         const auto seq = s.add_pending_read(8);
         s.remove_pending_read(seq);
       },
       true},
      {"a delete in flight", [](Store& s) { s.add_pending_delete(7); }, true},
      {"a delete in flight that failed",
       [](Store& s) {
         // Row 4 is hidden and then shown again, so the listing has to end up as it began.
         s.add_pending_delete(4);
         s.remove_pending_delete(4);
       },
       true},
      {"a delete in flight of a row already hidden",
       [](Store& s) {
         // The second add finds row 4 already hidden. Taking it off the counts twice would make
         // them differ from the fresh model's.
         s.add_pending_delete(4);
         s.add_pending_delete(4);
       },
       true},
      {"a page of several rows", [&](Store& s) {
         // One page mixes an insert of row 11, a delete of row 1 and a rewrite of row 3, which
         // changes application and priority and loses its "deploy" text. All three have to be
         // followed together.
         std::vector<StoreOp> ops;
         ops.push_back(StoreOp{row(11, "e", Priority::very_low, today + 11), "notification", "upsert", 11});
         ops.push_back(StoreOp{std::nullopt, "notification", "delete", 1});
         ops.push_back(StoreOp{row(3, "e", Priority::very_low, yesterday - 300), "notification", "upsert", 3});
         ASSERT_TRUE(s.apply_sync_page(ops, "c", {}));
       },
       true},
      {"delete all in flight", [](Store& s) { s.add_pending_delete_all(6); }, false},
      {"rows pruned by the delete watermark",
       [](Store& s) {
         // Removes rows through a watermark with no operation naming them, so there is no list of
         // touched rows to follow.
         StoreSyncMeta meta;
         meta.delete_watermark = 4;
         ASSERT_TRUE(s.apply_sync_page({}, "c", meta));
       },
       false},
      {"a reset", [](Store& s) { ASSERT_TRUE(s.reset()); }, false},
  };
  // Each change runs under each filter, because whether a changed row enters, leaves or stays in
  // the listing depends on the filter.
  for (const auto& [filter_name, set_filter] : filters) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ", " + filter_name;
      InboxFixture f;
      seed(*f.store);
      f.inbox->set_day_bounds(bounds);
      set_filter(*f.inbox);
      // Noted before the listing is read, and passed to index_after later as the point from which
      // changes have to be applied. A number taken after the change would skip it.
      const std::uint64_t told = f.inbox->changes_told();
      auto shown = f.inbox->index();
      ASSERT_TRUE(shown) << what;
      c.change(*f.store);

      // A new model on the same store has nothing cached, so its counts and listing come from the
      // store as it is now. It needs the same bounds and filter to be comparable.
      auto fresh = Inbox::create(f.store);
      fresh->set_day_bounds(bounds);
      set_filter(*fresh);
      EXPECT_EQ(f.inbox->facets().value(), fresh->facets().value()) << what;
      // The result has two layers: the outer one tells whether the read succeeded, the inner
      // optional whether the listing could be followed.
      auto after = f.inbox->index_after(*shown, shown->ids, bounds, told);
      ASSERT_TRUE(after) << what;
      EXPECT_EQ(after->has_value(), c.row_by_row) << what;
      if (*after) {
        EXPECT_EQ((*after)->first, fresh->index().value()) << what;
        // The number returned with the listing is the starting point for the next call, so it must
        // have caught up with the model.
        EXPECT_EQ((*after)->second, f.inbox->changes_told()) << what;
      }
      // A full read by the old model must agree as well, including after the changes that could
      // not be followed.
      EXPECT_EQ(f.inbox->index().value(), fresh->index().value()) << what;
    }
  }
}

// A listing made for other day bounds, for another filter, or with its ids not matching its sections
// is read whole.
TEST(Inbox, AListingForOtherBoundsOrAnotherFilterIsReadWhole) {
  InboxFixture f;
  test::put(*f.store, {record(1), record(2)});
  const DayBounds bounds{{1'700'000'000, 0}, {1'699'913'600, 0}};
  f.inbox->set_day_bounds(bounds);
  const std::uint64_t told = f.inbox->changes_told();
  auto shown = f.inbox->index().value();
  EXPECT_TRUE(f.inbox->index_after(shown, shown.ids, bounds, told).value().has_value());
  EXPECT_FALSE(f.inbox->index_after(shown, shown.ids, DayBounds{{1, 0}, {0, 0}}, told).value().has_value());
  // The sections of the listing count two rows, but a single id is passed, so the ids cannot be
  // divided among the sections.
  const std::vector<std::int64_t> fewer{2};
  EXPECT_FALSE(f.inbox->index_after(shown, fewer, bounds, told).value().has_value());
  // The listing was made without a search text; rows left out or kept under the old filter say
  // nothing certain about the new one.
  f.inbox->set_search_text("event");
  EXPECT_FALSE(f.inbox->index_after(shown, shown.ids, bounds, told).value().has_value());
}

// Drops the subscription and then the model while the store lives on. The expired weak pointer
// shows that the store's listener does not keep the model alive, and the two store calls at the
// end must run without touching it.
TEST(Inbox, StoreListenerOutlivesTheModelHarmlessly) {
  InboxFixture f;
  std::weak_ptr<Inbox> weak = f.inbox;
  f.sub.reset();
  f.inbox.reset();
  EXPECT_TRUE(weak.expired());
  f.store->notify();  // the model's listener was unregistered with its subscription
  test::put(*f.store, {record(1)});
}

}  // namespace
}  // namespace nimbet
