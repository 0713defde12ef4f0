// The inbox pane: the list of notifications of the current filter, by day, with its selection.
// The window's template holds one as its child "inbox_pane".
#pragma once

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

G_BEGIN_DECLS
#define NIMBET_TYPE_INBOX_PANE (nimbet_inbox_pane_get_type())
G_DECLARE_FINAL_TYPE(NimbetInboxPane, nimbet_inbox_pane, NIMBET, INBOX_PANE, AdwBin)
G_END_DECLS

namespace nimbet::ui::inbox_pane {

using SelectionCallback = std::function<void(std::vector<std::int64_t>)>;

// Stores the callback that receives the selected ids; a second registration is dropped.
void connect_selection_changed(NimbetInboxPane* self, SelectionCallback callback);
// Makes the list select exactly the items with these ids.
void set_selection(NimbetInboxPane* self, std::span<const std::int64_t> ids);
// Which rows show as selected, and whether they show a selected state at all.
void set_marks(NimbetInboxPane* self, std::span<const std::int64_t> ids, bool show_selected);

}  // namespace nimbet::ui::inbox_pane
