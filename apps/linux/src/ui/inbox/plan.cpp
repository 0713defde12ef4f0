// Working out the inbox list's splices for a page.
#include "ui/inbox/plan.hpp"

#include <iterator>
#include <utility>

#include "ui/inbox/render.hpp"

namespace nimbet::ui {
namespace {

using Item = glib::Ref<NimbetInboxRowItem>;

Item new_item(const NotificationRecord& record, DaySection section, const DayClock& clock) {
  return Item::adopt(row_item::create(render_row(record, section, clock), render_key(record, section, clock)));
}

// Changes fewer than this many kept items apart go as one splice, the kept items in between taken
// out and put back as the very same objects (GTK keeps their widgets, and the selection keeps them).
// Every change of a list makes GTK move each bound row after it, some two hundred of them, so two
// changes cost more than one that carries a few thousand extra items.
constexpr std::size_t kMergeGap = 4096;

// Joins each splice with the next while fewer than `kMergeGap` kept items lie between them; `after`
// is what the store holds once every splice is made.
std::vector<ListSplice> merge_close(std::vector<ListSplice> splices, const std::vector<Item>& after) {
  std::vector<ListSplice> out;
  for (auto& next : splices) {
    if (!out.empty()) {
      ListSplice& last = out.back();
      const std::size_t kept_from = last.position + last.added.size();
      const std::size_t gap = next.position - kept_from;
      if (gap < kMergeGap) {
        last.removed += static_cast<guint>(gap) + next.removed;
        last.added.insert(last.added.end(), after.begin() + static_cast<std::ptrdiff_t>(kept_from),
                          after.begin() + static_cast<std::ptrdiff_t>(next.position));
        last.added.insert(last.added.end(), std::make_move_iterator(next.added.begin()),
                          std::make_move_iterator(next.added.end()));
        continue;
      }
    }
    out.push_back(std::move(next));
  }
  return out;
}

// The splices of one section store holding `existing`, and the items it holds afterwards. Both lists
// are newest first (ids falling), so one walk over both pairs each row with the item of the same id:
// an item whose row stays and renders alike stays; one that renders differently is replaced; rows
// without an item are inserted and items without a row removed. Changes close together go as one
// splice (`merge_close`), and the items that stay keep their widgets, their selection and the focus.
std::vector<ListSplice> plan_section(const std::vector<Item>& existing, DaySection section,
                                     const std::vector<NotificationRecord>& rows, const DayClock& clock,
                                     std::vector<Item>& after) {
  std::vector<ListSplice> splices;
  bool open = false;  // the last splice still takes changes
  after.reserve(rows.size());
  guint position = 0;  // where the next row goes, in the store as the splices so far left it
  auto flush = [&] { open = false; };
  auto change = [&] -> ListSplice& {
    if (!open) splices.push_back(ListSplice{position, 0, {}});
    open = true;
    return splices.back();
  };
  auto add = [&](Item item) {
    after.push_back(item);
    change().added.push_back(std::move(item));
    ++position;
  };
  std::size_t i = 0, j = 0;
  while (i < existing.size() || j < rows.size()) {
    if (j == rows.size()) {
      ++change().removed;
      ++i;
      continue;
    }
    const NotificationRecord& record = rows[j];
    if (i == existing.size()) {
      add(new_item(record, section, clock));
      ++j;
      continue;
    }
    const Item& item = existing[i];
    const std::int64_t id = row_item::rendered(item.get()).id;
    if (id > record.id) {  // gone
      ++change().removed;
      ++i;
    } else if (id < record.id) {  // new
      add(new_item(record, section, clock));
      ++j;
    } else {
      // Rendered from the same inputs: the same value, without the text work.
      const auto& key = row_item::key(item.get());
      bool same = key && key_matches(*key, record, section, clock);
      Rendered rendered;
      if (!same) {
        rendered = render_row(record, section, clock);
        same = row_item::rendered(item.get()) == rendered;
      }
      if (same) {
        flush();
        after.push_back(item);
        ++position;
      } else {
        ++change().removed;
        add(Item::adopt(row_item::create(std::move(rendered), render_key(record, section, clock))));
      }
      ++i;
      ++j;
    }
  }
  flush();
  return merge_close(std::move(splices), after);
}

}  // namespace

ListPlan plan_list(std::shared_ptr<const ListItems> base, const InboxPage& page, const DayClock& clock) {
  static const std::vector<Item> none;
  ListPlan plan;
  auto after = std::make_shared<ListItems>();
  after->reserve(page.sections.size());
  for (std::size_t i = 0; i < page.sections.size(); ++i) {
    const auto& [section, rows] = page.sections[i];
    const auto& existing = base && i < base->size() ? (*base)[i] : none;
    plan.sections.push_back(plan_section(existing, section, rows, clock, after->emplace_back()));
  }
  plan.state = page.state;
  plan.base = std::move(base);
  plan.after = std::move(after);
  return plan;
}

}  // namespace nimbet::ui
