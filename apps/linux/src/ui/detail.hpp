// The detail page's content: the pane of one notification and the two placeholders shown when no
// notification or several are selected.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace nimbet::ui::detail {

// "Nothing selected", centred.
GtkWidget* no_selection_placeholder();
// How many notifications are selected, centred.
GtkWidget* selection_count_placeholder(std::int64_t count);

}  // namespace nimbet::ui::detail
