// Working out the inbox list's splices for a page.
#include "ui/inbox/plan.hpp"

#include <utility>

#include "ui/inbox/render.hpp"

namespace nimbet::ui {
namespace {

using Item = glib::Ref<NimbetInboxRowItem>;

Item new_item(const NotificationRecord& record, DaySection section, const DayClock& clock) {
  return Item::adopt(row_item::create(render_row(record, section, clock), render_key(record, section, clock)));
}

// The splices of one section store holding `existing`, and the items it holds afterwards.
std::vector<ListSplice> plan_section(const std::vector<Item>& existing, DaySection section,
                                     const std::vector<NotificationRecord>& rows, const DayClock& clock,
                                     std::vector<Item>& after) {
  std::vector<ListSplice> splices;
  ListSplice appended{static_cast<guint>(existing.size()), 0, {}};
  after.reserve(rows.size());
  guint j = 0;
  for (const auto& record : rows) {
    if (j < existing.size()) {
      const Item& item = existing[j];
      // Rendered from the same inputs: the same value, without the text work.
      const auto& key = row_item::key(item.get());
      if (key && key_matches(*key, record, section, clock)) {
        after.push_back(item);
      } else {
        Rendered rendered = render_row(record, section, clock);
        if (row_item::rendered(item.get()) == rendered) {
          after.push_back(item);
        } else {
          auto fresh = Item::adopt(row_item::create(std::move(rendered), render_key(record, section, clock)));
          after.push_back(fresh);
          splices.push_back(ListSplice{j, 1, {std::move(fresh)}});
        }
      }
    } else {
      Item fresh = new_item(record, section, clock);
      after.push_back(fresh);
      appended.added.push_back(std::move(fresh));
    }
    ++j;
  }
  if (!appended.added.empty()) splices.push_back(std::move(appended));
  if (j < existing.size()) splices.push_back(ListSplice{j, static_cast<guint>(existing.size() - j), {}});
  return splices;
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
