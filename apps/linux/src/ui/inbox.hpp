// The inbox pane: the notifications of the current folder and filter, grouped by day under a header
// per day, or a status page when there is nothing to list. The list is a lazy model over the ids of
// the listing the window hands it, which renders a row only when GTK asks for it and signals only
// the rows that changed, so scrolling, focus and selection survive refreshes. The window's template
// holds one as its child "inbox_pane".
#pragma once

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ui/day_clock.hpp"
#include "ui/inbox/listing.hpp"
#include "ui/inbox/model.hpp"

G_BEGIN_DECLS
#define NIMBET_TYPE_INBOX_PANE (nimbet_inbox_pane_get_type())
G_DECLARE_FINAL_TYPE(NimbetInboxPane, nimbet_inbox_pane, NIMBET, INBOX_PANE, AdwBin)
G_END_DECLS

typedef struct _NimbetInboxRow NimbetInboxRow;

namespace nimbet {
struct InboxPage;  // the core's inbox.hpp, which this file's own name hides from a plain include
}

namespace nimbet::ui::inbox_pane {

using SelectionCallback = std::function<void(std::vector<std::int64_t>)>;

// Brings the list and the empty state in line with the page.
void refresh_inbox_list(NimbetInboxPane* self, const InboxPage& page, const DayClock& clock);
// The same from a listing, its state and the current records of the rows the list holds (those of
// `held_ids`, read after the listing), whatever they were read through.
void show_listing(NimbetInboxPane* self, Listing listing, InboxPageState state, const DayClock& clock,
                  std::span<const NotificationRecord> fresh);
// The same for a listing shared with its reader, with the changes to it when worked out ahead.
void show_listing(NimbetInboxPane* self, std::shared_ptr<const Listing> listing, InboxPageState state,
                  const DayClock& clock, std::span<const NotificationRecord> fresh, const ChangesFrom* known = nullptr);
// The ids of the rows the list has rendered (in no order): what may need a fresh record; and the
// records they were rendered from.
std::vector<std::int64_t> held_ids(NimbetInboxPane* self);
std::vector<NotificationRecord> held_records(NimbetInboxPane* self);
// How the list reads the rows GTK asks for; until one is given, rows come from the last page shown.
void set_row_reader(NimbetInboxPane* self, inbox_model::Fetch fetch);
// A status page saying that the search could not be run, in place of the list, until the next page.
void show_failed_search(NimbetInboxPane* self);

// Stores the callback that receives the selected ids (in list order); a second one is dropped.
void connect_selection_changed(NimbetInboxPane* self, SelectionCallback callback);
// Makes the list select exactly the items with these ids; not reported back.
void set_selection(NimbetInboxPane* self, std::span<const std::int64_t> ids);
// Which rows show as selected, and whether rows show a selected state at all.
void set_marks(NimbetInboxPane* self, std::span<const std::int64_t> ids, bool show_selected);

// A new session's list: it forgets where the last session's list was, starts at its top, and
// scrolls there once more the first time its content grows taller than the view.
void start_at_top(NimbetInboxPane* self);

// The row density and the text scale the rows are bound with; after a change the window gives the
// list fresh factories, so that every row is built and bound again.
bool compact_rows(NimbetInboxPane* self);
void set_compact_rows(NimbetInboxPane* self, bool compact);
double text_scale(NimbetInboxPane* self);
void set_text_scale(NimbetInboxPane* self, double scale);
void install_factories(NimbetInboxPane* self);

// The ids of the selected items in list order.
std::vector<std::int64_t> selected_ids(NimbetInboxPane* self);
// The list position of the item with this id.
std::optional<guint> position_of(NimbetInboxPane* self, std::int64_t id);
// The rows GTK has built and placed in the list, in child order.
std::vector<NimbetInboxRow*> visible_rows(NimbetInboxPane* self);
// The id of the row whose list item lies at `y` in the list's coordinates.
std::optional<std::int64_t> row_id_at(NimbetInboxPane* self, double y);

// The pane's parts, for the window's focus handling and for tests.
GtkListView* list(NimbetInboxPane* self);
GtkStack* content(NimbetInboxPane* self);
AdwStatusPage* empty_page(NimbetInboxPane* self);
NimbetInboxModel* model(NimbetInboxPane* self);
GtkPopover* context_menu(NimbetInboxPane* self);

}  // namespace nimbet::ui::inbox_pane
