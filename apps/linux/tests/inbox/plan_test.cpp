// A table of the inbox list's splices: rows are paired with the items of the same id, so a new row,
// a gone row or a changed one touches only its own place; changes close together go as one splice;
// and the splices made on the base give exactly the items the plan says the list holds afterwards.
#include <gtest/gtest.h>
#include <glib.h>

#include <map>
#include <string>
#include <vector>

#include "ui/inbox/plan.hpp"

namespace nimbet::ui {
namespace {

constexpr std::int64_t kNow = 1'773'151'500;  // 2026-03-10 14:05:00 UTC

DayClock utc_clock() {
  GDateTime* t = g_date_time_new_from_unix_utc(kNow);
  DayClock clock = day_clock_at(t, true);
  g_date_time_unref(t);
  return clock;
}

// Row `id`; a "*" after it in a table marks a changed title.
NotificationRecord row(std::int64_t id, bool changed = false) {
  NotificationRecord r;
  r.id = id;
  r.date = {kNow - 600 + id, 0};
  r.application = "Backups";
  r.event = changed ? "Job " + std::to_string(id) + " failed" : "Job " + std::to_string(id) + " done";
  return r;
}

struct Wanted {
  std::int64_t id;
  bool changed = false;
};

InboxPage page_of(const std::vector<Wanted>& rows) {
  InboxPage page;
  std::vector<NotificationRecord> records;
  for (const auto& s : rows) records.push_back(row(s.id, s.changed));
  if (!records.empty()) {
    page.sections.emplace_back(DaySection::Today, std::move(records));
    page.state = InboxPageState::Rows;
  }
  return page;
}

struct Splice {
  guint position, removed, added;
  bool operator==(const Splice&) const = default;
};

std::vector<Splice> splices_of(const ListPlan& plan) {
  std::vector<Splice> out;
  for (const auto& section : plan.sections) {
    for (const auto& s : section) out.push_back({s.position, s.removed, static_cast<guint>(s.added.size())});
  }
  return out;
}

TEST(InboxPlan, RowsPairWithTheirItemsById) {
  struct Case {
    const char* what;
    std::vector<Wanted> before, after;
    std::vector<Splice> splices;
  };
  const Case cases[] = {
      {"unchanged", {{3}, {2}, {1}}, {{3}, {2}, {1}}, {}},
      {"a new row on top", {{3}, {2}, {1}}, {{4}, {3}, {2}, {1}}, {{0, 0, 1}}},
      {"a row gone in the middle", {{4}, {3}, {2}, {1}}, {{4}, {2}, {1}}, {{1, 1, 0}}},
      {"one row changed", {{3}, {2}, {1}}, {{3}, {2, true}, {1}}, {{1, 1, 1}}},
      {"two adjacent rows changed", {{4}, {3}, {2}, {1}}, {{4, true}, {3, true}, {2}, {1}}, {{0, 2, 2}}},
      // Two kept rows between changes go out and back in with them: one change of the list.
      {"changes close together", {{4}, {3}, {2}, {1}}, {{4, true}, {3}, {2}, {1, true}}, {{0, 4, 4}}},
      {"a new row beside a changed one", {{3}, {2}}, {{4}, {3, true}, {2}}, {{0, 1, 2}}},
      {"rows gone at the end", {{3}, {2}, {1}}, {{3}}, {{1, 2, 0}}},
      {"everything gone", {{2}, {1}}, {}, {}},
      {"a first page", {}, {{2}, {1}}, {{0, 0, 2}}},
      {"new and gone at once", {{5}, {3}, {1}}, {{6}, {5}, {1}, {0}}, {{0, 3, 4}}},
  };
  const DayClock clock = utc_clock();
  // The items of a list's first section; none when it has no section.
  const auto first_section = [](const ListItems& list) {
    return list.empty() ? std::vector<glib::Ref<NimbetInboxRowItem>>{} : list[0];
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ListPlan first = plan_list(nullptr, page_of(c.before), clock);
    const ListPlan plan = plan_list(first.after, page_of(c.after), clock);
    EXPECT_EQ(plan.base, first.after);
    // With no rows the page has no section: its store goes as a whole, not by a splice.
    if (c.after.empty()) {
      EXPECT_TRUE(plan.sections.empty());
      EXPECT_TRUE(plan.after->empty());
      continue;
    }
    EXPECT_EQ(splices_of(plan), c.splices);

    // The splices made on the base's items give the items after, and the rows in the page's order.
    std::vector<glib::Ref<NimbetInboxRowItem>> items = first_section(*first.after);
    for (const auto& section : plan.sections) {
      for (const auto& s : section) {
        items.erase(items.begin() + s.position, items.begin() + s.position + s.removed);
        items.insert(items.begin() + s.position, s.added.begin(), s.added.end());
      }
    }
    const auto expected = first_section(*plan.after);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].get(), expected[i].get());
      EXPECT_EQ(row_item::rendered(items[i].get()).id, c.after[i].id);
    }
    // Items whose row did not change are the very same objects.
    std::map<std::int64_t, NimbetInboxRowItem*> old_by_id;
    for (const auto& old : first_section(*first.after)) {
      old_by_id[row_item::rendered(old.get()).id] = old.get();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (c.after[i].changed) continue;
      if (auto old = old_by_id.find(c.after[i].id); old != old_by_id.end()) {
        EXPECT_EQ(old->second, expected[i].get());
      }
    }
  }
}

TEST(InboxPlan, ChangesFarApartStaySeparate) {
  const DayClock clock = utc_clock();
  std::vector<Wanted> before, after;
  for (std::int64_t id = 6000; id >= 1; --id) {
    before.push_back({id});
    after.push_back({id, id == 6000 || id == 1});
  }
  const ListPlan first = plan_list(nullptr, page_of(before), clock);
  const ListPlan plan = plan_list(first.after, page_of(after), clock);
  EXPECT_EQ(splices_of(plan), (std::vector<Splice>{{0, 1, 1}, {5999, 1, 1}}));
}

TEST(InboxPlan, ARowMovingToAnotherDayIsRenderedAgain) {
  const DayClock clock = utc_clock();
  InboxPage before = page_of({{2}, {1}});
  const ListPlan first = plan_list(nullptr, before, clock);
  // The same rows, now under yesterday (as after midnight): the section is part of what a row shows.
  InboxPage after = before;
  after.sections[0].first = DaySection::Yesterday;
  const ListPlan plan = plan_list(first.after, after, clock);
  EXPECT_EQ(splices_of(plan), (std::vector<Splice>{{0, 2, 2}}));
  EXPECT_EQ(row_item::rendered((*plan.after)[0][0].get()).section, DaySection::Yesterday);
}

}  // namespace
}  // namespace nimbet::ui
