// The detail page's content: the pane of one opened notification (header, title, priority line,
// description and link card; a spinner while it is being fetched; a status page when it is gone or
// failed to load) and the two placeholders shown when no notification or several are selected.
//
//   auto* pane = detail::new_pane(port, id, clock);
//   detail::set_on_dismissed(pane, [weak] { if (auto w = weak.lock()) leave_detail(w.get()); });
//   adw_bin_set_child(detail_body, GTK_WIDGET(pane));
#pragma once

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ports/detail_port.hpp"
#include "ui/day_clock.hpp"
#include "ui/detail/presentation.hpp"

G_BEGIN_DECLS
#define NIMBET_TYPE_DETAIL_PANE (nimbet_detail_pane_get_type())
G_DECLARE_FINAL_TYPE(NimbetDetailPane, nimbet_detail_pane, NIMBET, DETAIL_PANE, AdwBin)
G_END_DECLS

namespace nimbet::ui::detail {

// A floating pane for the notification: opens the core's model, follows it, shows it and starts
// the fetch.
NimbetDetailPane* new_pane(std::shared_ptr<ports::DetailPort> port, std::int64_t id, DayClock clock);

// Each replaces the callback stored before. Dismissed runs at most once, when the notification that
// was shown is gone.
void set_on_dismissed(NimbetDetailPane* self, std::function<void()> callback);
void set_on_state_changed(NimbetDetailPane* self, std::function<void()> callback);
void set_on_link_failed(NimbetDetailPane* self, std::function<void()> callback);

// The window's day clock replaces the pane's; `show_detail` then renders with it.
void set_clock(NimbetDetailPane* self, DayClock clock);
// Re-reads the model and rebuilds the child only when the presentation changed.
void show_detail(NimbetDetailPane* self);
void check_dismissed(NimbetDetailPane* self);
// Cancels the fetch in flight and starts a new one.
void start_fetch(NimbetDetailPane* self);
// Opens a notification's address through the browser seam; a failure is logged and reported.
void open_link(NimbetDetailPane* self, std::string address);

// Whether the pane shows the notification itself.
bool shows_notification(NimbetDetailPane* self);
// What the pane shows now; null before the first rendering.
const DetailPresentation* presentation(NimbetDetailPane* self);

// "Nothing selected", centred.
GtkWidget* no_selection_placeholder();
// How many notifications are selected, centred.
GtkWidget* selection_count_placeholder(std::int64_t count);

// A wrapping, selectable label whose copy leaves out the direction isolates.
GtkWidget* selectable_label(const std::string& text);
// A wrapping label of left-to-right text (a host or the rest of an address).
GtkWidget* link_line_label(const std::string& text);

}  // namespace nimbet::ui::detail
