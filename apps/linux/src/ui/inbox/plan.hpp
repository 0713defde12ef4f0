// What bringing the inbox list in line with a page takes, worked out without touching a widget so
// that it can run off the main loop: for each day section the splices of its store, how many section
// stores stay, and the items the list holds once the splices are made. Applying a plan is then only
// the splices.
//
//   auto plan = plan_list(inbox_pane::list_items(pane), page, clock);  // any thread
//   inbox_pane::apply_list_plan(pane, plan);                           // the main loop
#pragma once

#include <glib.h>

#include <memory>
#include <vector>

#include "glib/ref.hpp"
#include "inbox.hpp"
#include "ui/day_clock.hpp"
#include "ui/inbox/row_item.hpp"

namespace nimbet::ui {

// The items of the list, one list per section store, in order.
using ListItems = std::vector<std::vector<glib::Ref<NimbetInboxRowItem>>>;

// One `g_list_store_splice` of a section store.
struct ListSplice {
  guint position = 0;
  guint removed = 0;
  std::vector<glib::Ref<NimbetInboxRowItem>> added;
};

struct ListPlan {
  // The items the plan was worked out against; it applies only to a list that still holds them.
  std::shared_ptr<const ListItems> base;
  // One entry per section of the page, in order: its store's splices, in order. A section beyond
  // the base's stores gets a new store, appended before its splices are made.
  std::vector<std::vector<ListSplice>> sections;
  // Section stores after the page's last section are removed.
  InboxPageState state = InboxPageState::Empty;
  std::shared_ptr<const ListItems> after;
};

// Each section store's rows are paired with its items by notification id: an item whose row renders
// alike stays, one that renders differently is replaced, rows without an item are inserted and items
// without a row removed; changes close together go as one splice, which takes the kept items between
// them out and puts the same objects back. Items rendered from the same inputs are not rendered again.
ListPlan plan_list(std::shared_ptr<const ListItems> base, const InboxPage& page, const DayClock& clock);

}  // namespace nimbet::ui
