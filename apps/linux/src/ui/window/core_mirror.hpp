// How the window follows the core: attached once the core started, it reloads the inbox page on every
// change and pushes it into the inbox title, the three panes, the facets toggle, the search entry and
// the enabling of the page's actions; the status subscription keeps the title's status line current;
// and the day clock keeps "today", "yesterday" and the shown times right across midnight, clock and
// time-zone changes and clock-format changes. Also the facet pane's remembered shown state, the facets
// toggle and the font scale of the responsive layout.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "ports/bridge.hpp"
#include "ports/window_port.hpp"
#include "seams/clock.hpp"
#include "seams/clock_format.hpp"
#include "ui/day_clock.hpp"
#include "ui/facets/choice.hpp"
#include "ui/inbox/page_mirror.hpp"
#include "ui/window.hpp"
#include "ui/window/clock_watch.hpp"

namespace nimbet::ui::window {

// The window's cells of the mirror, absent parts until `attach_core`.
struct MirrorState {
  std::optional<ports::SubscriptionBridge> inbox_bridge;
  std::optional<InboxMirror> inbox;
  std::optional<ports::SubscriptionBridge> status_bridge;
  std::optional<DayClock> clock;
  std::shared_ptr<const seams::WallClock> wall_clock;
  std::shared_ptr<seams::ClockFormatWatch> clock_format;
  std::unique_ptr<ClockWatch> clock_watch;
  GFileMonitor* zone_monitor = nullptr;  // owned
  ~MirrorState();
};

// Ties the window to the started core, in its fixed order.
void attach_core(NimbetWindow* self, std::shared_ptr<ports::WindowPort> port,
                 std::shared_ptr<const seams::WallClock> wall_clock,
                 std::shared_ptr<seams::ClockFormatWatch> clock_format);
// The port once attached, else null.
const std::shared_ptr<ports::WindowPort>& port_of(NimbetWindow* self);

// Reloads the page and, when it or the day clock changed, shows it everywhere. Over a file store the
// page is asked of the mirror's worker and shown by `on_page_loaded`.
void refresh_from_core(NimbetWindow* self);
// The worker's answer, on the main loop: shown when it answers the latest request and changes
// something; an answer for an older filter or store state is dropped.
void on_page_loaded(NimbetWindow* self, InboxLoader::Outcome outcome);
// The status line of the cached page for the core's current status.
void refresh_status_line(NimbetWindow* self);
// The facet pane's choice: a folder or a facet into the core's filter.
void choose_facet(NimbetWindow* self, const FacetChoice& choice);
// A new day clock from the wall clock and the clock format, its day bounds given to the core.
void update_day_bounds(NimbetWindow* self);
// The midnight watch armed for the start of tomorrow.
void arm_clock_watch(NimbetWindow* self);
// The search entry's text into the core's filter.
void set_search_text(NimbetWindow* self, const std::string& text);
// The day clock the window renders with, once there is one.
const std::optional<DayClock>& day_clock(NimbetWindow* self);
// The midnight watch (created at construction).
ClockWatch& clock_watch(NimbetWindow* self);
// The page the window shows, once there is one (read off the main loop, without its rows).
const InboxPage* cached_page(NimbetWindow* self);
// The listing the window shows, once the worker read one.
std::optional<InboxIndex> cached_index(NimbetWindow* self);
// The monitor of "/etc/localtime", when it could be made.
GFileMonitor* zone_monitor(NimbetWindow* self);

// The user's choice of showing the facet pane, remembered and written in the wide tier only.
void persist_facets_shown(NimbetWindow* self);
void refresh_facets_toggle(NimbetWindow* self, const FacetCounts& facets);
void refresh_facets_toggle_from_view(NimbetWindow* self);
// Width-requests and the pinned-type rule for the current font scale.
void apply_font_scale(NimbetWindow* self);

// Construction's part: the search entry, the facet split, the font scale, the activation and the
// time-zone triggers, the midnight watch.
void connect_mirror(NimbetWindow* self);
// Dispose's part: the watch's source and the zone monitor go, the bridges are dropped.
void release_mirror(NimbetWindow* self);

}  // namespace nimbet::ui::window
