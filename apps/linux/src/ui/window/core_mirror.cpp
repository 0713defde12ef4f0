// The window's mirror of the core, its day clock with the midnight, time-zone and activation
// triggers, the facet pane's shown state, the facets toggle and the font scale.
#include "ui/window/core_mirror.hpp"

#include <glib/gi18n-lib.h>

#include <cfloat>
#include <cmath>
#include <utility>

#include "glib/ref.hpp"
#include "i18n.hpp"
#include "inbox.hpp"
#include "nimbet.hpp"
#include "search_text.hpp"
#include "ui/detail.hpp"
#include "ui/facets.hpp"
#include "ui/inbox.hpp"
#include "ui/window/facets_toggle.hpp"
#include "ui/window/font_scale.hpp"
#include "ui/window/geometry.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {

namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;

MirrorState& mirror(NimbetWindow* self) {
  auto& m = state(self).mirror;
  if (!m) m = std::make_unique<MirrorState>();
  return *m;
}

// The three steps of every day-clock trigger, in their order.
void day_clock_trigger(NimbetWindow* self) {
  update_day_bounds(self);
  refresh_from_core(self);
  arm_clock_watch(self);
}

ConnectionStatus current_status(NimbetWindow* self) {
  const auto& port = state(self).port;
  return port ? port->core()->connection_status() : ConnectionStatus::Offline;
}

void on_xft_dpi_changed(NimbetWindow* self) {
  apply_font_scale(self);
  auto* pane = children(self).inbox_pane;
  const double scale = current_font_scale();
  const double previous = inbox_pane::text_scale(pane);
  inbox_pane::set_text_scale(pane, scale);
  if (std::fabs(scale - previous) >= DBL_EPSILON) inbox_pane::install_factories(pane);
}

void set_compact_rows(NimbetWindow* self, bool compact) {
  auto* pane = children(self).inbox_pane;
  const bool changed = inbox_pane::compact_rows(pane) != compact;
  inbox_pane::set_compact_rows(pane, compact);
  if (changed) inbox_pane::install_factories(pane);
}

void create_zone_monitor(NimbetWindow* self) {
  auto& m = mirror(self);
  if (m.zone_monitor) return;
  auto file = glib::Ref<GFile>::adopt(g_file_new_for_path("/etc/localtime"));
  GError* error = nullptr;
  m.zone_monitor = g_file_monitor(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  if (!m.zone_monitor) {
    g_warning("no zone watch (%s); dates refresh on focus", glib::take_error(error).message.c_str());
    return;
  }
  glib::connect<GFileMonitor, GFile*, GFile*, GFileMonitorEvent>(
      m.zone_monitor, "changed", self,
      [](NimbetWindow* w, GFileMonitor*, GFile*, GFile*, GFileMonitorEvent) { day_clock_trigger(w); });
}

// Steps 3 to 8 of a refresh for a new page; the list from the worker's `outcome` when given.
void show_page(NimbetWindow* self, const InboxPage& page, const DayClock& clock, InboxLoader::Outcome* outcome) {
  auto& c = children(self);
  // 3.
  adw_window_title_set_title(c.inbox_title, page.filter.folder == InboxFolder::Unread
                                                ? _("sidebar_folder_unread")
                                                : _("sidebar_folder_inbox"));
  adw_window_title_set_subtitle(c.inbox_title, inbox_status_line(page, current_status(self)).c_str());
  // 4.
  if (outcome) {
    inbox_pane::show_listing(c.inbox_pane, std::move(outcome->listing), page.state, clock, outcome->fresh,
                             outcome->changes ? &*outcome->changes : nullptr);
  } else {
    inbox_pane::refresh_inbox_list(c.inbox_pane, page, clock);
  }
  sync_pane_selection(self);
  // 5.
  if (GtkWidget* body = adw_bin_get_child(c.detail_body); body && NIMBET_IS_DETAIL_PANE(body)) {
    detail::set_clock(NIMBET_DETAIL_PANE(body), clock);
    detail::show_detail(NIMBET_DETAIL_PANE(body));
  }
  // 6.
  facet_pane::rebuild_facets(c.facet_pane, page.facets);
  refresh_facets_toggle(self, page.facets);
  // Setting the text runs the entry's "changed" again, which finds the filter as it is.
  if (gtk_editable_get_text(GTK_EDITABLE(c.search_entry)) != page.filter.search_text) {
    gtk_editable_set_text(GTK_EDITABLE(c.search_entry), page.filter.search_text.c_str());
  }
  // 8.
  state(self).page_totals = PageTotals{page.unread, page.total};
  sync_actions(self);
}

// The rows that fit the first frame, read by one short query on the main loop.
void show_first_rows(NimbetWindow* self, const DayClock& clock) {
  auto& m = mirror(self);
  auto head = m.inbox->inbox()->head(InboxLoader::kFirstRows);
  if (!head || head->state != InboxPageState::Rows) return;
  inbox_pane::refresh_inbox_list(children(self).inbox_pane, *head, clock);
}

// A search that the store could not run shows as failed, not as the rows of the search before it; any
// other page that failed to load leaves the list as it is.
void show_failed_load(NimbetWindow* self) {
  auto& m = mirror(self);
  if (m.inbox && !m.inbox->inbox()->filter().search_text.empty()) {
    inbox_pane::show_failed_search(children(self).inbox_pane);
  }
}

}  // namespace

MirrorState::~MirrorState() {
  if (zone_monitor) {
    g_file_monitor_cancel(zone_monitor);
    g_object_unref(zone_monitor);
  }
}

void attach_core(NimbetWindow* self, std::shared_ptr<ports::WindowPort> port,
                 std::shared_ptr<const seams::WallClock> wall_clock,
                 std::shared_ptr<seams::ClockFormatWatch> clock_format) {
  auto& c = children(self);
  const WeakWindow weak(self);
  {
    // 1, 2.
    auto& m = mirror(self);
    m.wall_clock = std::move(wall_clock);
    m.clock_format = clock_format;
    m.inbox_bridge.reset();
    m.inbox_bridge.emplace(ports::SubscriptionBridge::inbox(*port->inbox()));
    m.inbox.emplace(port->inbox());
    // The rows GTK asks for are read by id as it asks.
    inbox_pane::set_row_reader(c.inbox_pane, inbox_model::fetch_from(port->inbox()));
    // Over a file store the page loads off the main loop; an in-memory one is read right here.
    auto reader = port->open_side_reader();
    if (reader && *reader) {
      m.inbox->load_in_background(std::move(**reader), [weak](InboxLoader::Outcome outcome) {
        if (auto w = weak.lock()) on_page_loaded(w.get(), std::move(outcome));
      });
    } else if (!reader) {
      g_warning("the inbox loads on the main loop (%s)", to_string(reader.error()).c_str());
    }
  }
  // 3.
  update_day_bounds(self);
  // 4.
  mirror(self).inbox_bridge->set_inbox_handler([weak] {
    if (auto w = weak.lock()) refresh_from_core(w.get());
  });
  // 5.
  {
    auto& m = mirror(self);
    m.status_bridge.reset();
    m.status_bridge.emplace(ports::SubscriptionBridge::status(*port->core()));
    m.status_bridge->set_status_handler([weak] {
      if (auto w = weak.lock()) refresh_status_line(w.get());
    });
  }
  // 6.
  port->connect_row_density_changed([weak](bool compact) {
    if (auto w = weak.lock()) set_compact_rows(w.get(), compact);
  });
  // 7.
  if (clock_format) {
    clock_format->connect([weak](bool) {
      if (auto w = weak.lock()) day_clock_trigger(w.get());
    });
  }
  // 8.
  facet_pane::connect_choice(c.facet_pane, [weak](FacetChoice choice) {
    if (auto w = weak.lock()) choose_facet(w.get(), choice);
  });
  // 9.
  state(self).port = port;
  // The size and maximized state of the last run.
  restore_geometry(self, port);
  // The facet pane's shown state as the user last chose it in a wide window.
  state(self).facets_shown = port->facets_shown();
  if (!adw_overlay_split_view_get_collapsed(c.facet_split)) {
    adw_overlay_split_view_set_show_sidebar(c.facet_split, state(self).facets_shown);
  }
  // 12.
  set_compact_rows(self, port->compact_rows());
  // 13.
  refresh_from_core(self);
  refresh_status_line(self);
  arm_clock_watch(self);
}

const std::shared_ptr<ports::WindowPort>& port_of(NimbetWindow* self) { return state(self).port; }

void refresh_from_core(NimbetWindow* self) {
  std::optional<InboxPage> page;
  DayClock clock;
  {
    auto& m = mirror(self);
    // 1.
    if (!m.clock || !m.inbox) return;
    clock = *m.clock;
    // 2, off the main loop: the rest follows in `on_page_loaded`.
    if (m.inbox->in_background()) {
      auto* pane = children(self).inbox_pane;
      // Before anything was shown, the first rows are read at once; the rest follows from the worker.
      if (!m.inbox->cached_page() && inbox_pane::held_ids(pane).empty()) show_first_rows(self, clock);
      m.inbox->request(clock, inbox_pane::held_records(pane));
      return;
    }
    // Nothing visible changed: no widget is touched.
    page = m.inbox->reload(clock);
    if (!page && !m.inbox->load_failed()) return;
  }
  if (!page) return show_failed_load(self);
  show_page(self, *page, clock, nullptr);
}

void on_page_loaded(NimbetWindow* self, InboxLoader::Outcome outcome) {
  auto& m = mirror(self);
  if (!m.inbox) return;
  if (!m.inbox->is_latest(outcome)) return m.inbox->retire(std::move(outcome));
  if (outcome.failed) {
    m.inbox->adopt(outcome);
    m.inbox->retire(std::move(outcome));
    return show_failed_load(self);
  }
  // Nothing visible changed.
  if (!outcome.page) return m.inbox->retire(std::move(outcome));
  auto* pane = children(self).inbox_pane;
  if (outcome.first_rows) {
    // The list alone: the facets, the counts and the rest of the rows come with the whole listing.
    m.inbox->adopt_first_rows(outcome);
    inbox_pane::show_listing(pane, std::move(outcome.listing), outcome.page->state, outcome.clock, {});
    m.inbox->retire(std::move(outcome));
    return;
  }
  m.inbox->adopt(outcome);
  const auto page = outcome.page;
  show_page(self, *page, outcome.clock, &outcome);
  // `show_page` may have run a nested refresh; the mirror is still there.
  if (auto& again = mirror(self); again.inbox) again.inbox->retire(std::move(outcome));
}

void refresh_status_line(NimbetWindow* self) {
  const InboxPage* page = nullptr;
  auto& m = mirror(self);
  if (m.inbox) page = m.inbox->cached_page();
  if (!page) return;
  const std::string line = inbox_status_line(*page, current_status(self));
  adw_window_title_set_subtitle(children(self).inbox_title, line.c_str());
}

void choose_facet(NimbetWindow* self, const FacetChoice& choice) {
  const auto port = state(self).port;
  if (!port) return;
  const bool folder = std::holds_alternative<InboxFolder>(choice.value);
  if (folder) {
    port->choose_folder(std::get<InboxFolder>(choice.value));
  } else {
    port->toggle_facet(std::get<SidebarFacet>(choice.value));
  }
  refresh_from_core(self);
  // The pane overlays the content in narrow and medium windows: a folder chosen there closes it.
  if (folder && state(self).tier != Tier::Wide) {
    adw_overlay_split_view_set_show_sidebar(children(self).facet_split, FALSE);
  }
}

void update_day_bounds(NimbetWindow* self) {
  auto& m = mirror(self);
  if (!m.wall_clock || !m.clock_format) return;
  const auto now = m.wall_clock->now_local();
  DayClock clock = day_clock_at(now.get(), m.clock_format->twenty_four_hour());
  const DayBounds bounds{clock.today, clock.yesterday};
  const auto inbox = m.inbox ? m.inbox->inbox() : nullptr;
  m.clock = std::move(clock);
  // The core tells its listeners when the bounds changed, which brings a refresh through the bridge.
  if (inbox) inbox->set_day_bounds(bounds);
}

void arm_clock_watch(NimbetWindow* self) {
  auto& m = mirror(self);
  if (!m.clock) return;
  clock_watch(self).arm(m.clock->tomorrow, m.clock->now);
}

void set_search_text(NimbetWindow* self, const std::string& text) {
  const auto port = state(self).port;
  if (!port) return;
  port->inbox()->set_search_text(text);
  refresh_from_core(self);
}

const std::optional<DayClock>& day_clock(NimbetWindow* self) { return mirror(self).clock; }

ClockWatch& clock_watch(NimbetWindow* self) {
  auto& m = mirror(self);
  if (!m.clock_watch) {
    m.clock_watch = std::make_unique<ClockWatch>([weak = WeakWindow(self)] {
      if (auto w = weak.lock()) day_clock_trigger(w.get());
    });
  }
  return *m.clock_watch;
}

const InboxPage* cached_page(NimbetWindow* self) {
  auto& m = mirror(self);
  return m.inbox ? m.inbox->cached_page() : nullptr;
}

std::optional<InboxIndex> cached_index(NimbetWindow* self) {
  auto& m = mirror(self);
  return m.inbox ? m.inbox->cached_index() : std::nullopt;
}

GFileMonitor* zone_monitor(NimbetWindow* self) { return mirror(self).zone_monitor; }

void persist_facets_shown(NimbetWindow* self) {
  auto& s = state(self);
  auto* split = children(self).facet_split;
  if (s.mute_facets_persistence) return;
  // Collapsed, the pane overlays the content and its visibility is momentary.
  if (adw_overlay_split_view_get_collapsed(split)) return;
  const bool shown = adw_overlay_split_view_get_show_sidebar(split);
  if (shown == s.facets_shown) return;
  s.facets_shown = shown;
  if (s.port) s.port->set_facets_shown(shown);
}

void refresh_facets_toggle(NimbetWindow* self, const FacetCounts& facets) {
  auto& c = children(self);
  const auto look = facets_toggle_look(facets, adw_overlay_split_view_get_show_sidebar(c.facet_split));
  GtkWidget* toggle = GTK_WIDGET(c.facets_toggle);
  if (look.accent) {
    gtk_widget_add_css_class(toggle, "accent");
  } else {
    gtk_widget_remove_css_class(toggle, "accent");
  }
  gtk_button_set_icon_name(GTK_BUTTON(toggle), look.icon.c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, look.label.c_str(),
                                 -1);
}

void refresh_facets_toggle_from_view(NimbetWindow* self) {
  auto& m = mirror(self);
  const InboxPage* page = m.inbox ? m.inbox->cached_page() : nullptr;
  if (!page) return;
  const FacetCounts facets = page->facets;
  refresh_facets_toggle(self, facets);
}

void apply_font_scale(NimbetWindow* self) {
  auto& s = state(self);
  const double scale = current_font_scale();
  g_object_set(self, "width-request", scaled_width(s.base_width_request, scale), nullptr);
  if (auto* page = adw_navigation_split_view_get_content(children(self).inbox_split)) {
    g_object_set(page, "width-request", scaled_width(s.base_detail_width_request, scale), nullptr);
  }
  apply_font_scale_css(scale);
}

void connect_mirror(NimbetWindow* self) {
  auto& c = children(self);
  // The search entry's every change goes to the core's filter; leaving search mode empties it. The
  // entry takes no more characters than the core searches for, and says so.
  if (GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(c.search_entry)); text && GTK_IS_TEXT(text)) {
    gtk_text_set_max_length(GTK_TEXT(text), static_cast<int>(kSearchTextLimit));
  }
  gtk_widget_set_tooltip_text(
      GTK_WIDGET(c.search_entry),
      i18n::plural("inbox_search_limit", "inbox_search_limit_plural", kSearchTextLimit).c_str());
  glib::connect<GtkEditable>(
      GTK_EDITABLE(c.search_entry), "changed", self,
      [](NimbetWindow* w, GtkEditable* e) { set_search_text(w, gtk_editable_get_text(e)); });
  glib::connect<GtkSearchBar, GParamSpec*>(c.search_bar, "notify::search-mode-enabled", self,
                                           [](NimbetWindow* w, GtkSearchBar* bar, GParamSpec*) {
                                             if (gtk_search_bar_get_search_mode(bar)) return;
                                             const auto port = state(w).port;
                                             if (port) port->inbox()->set_search_text("");
                                             refresh_from_core(w);
                                           });
  // 7.
  glib::connect<AdwOverlaySplitView, GParamSpec*>(c.facet_split, "notify::show-sidebar", self,
                                                  [](NimbetWindow* w, AdwOverlaySplitView*, GParamSpec*) {
                                                    persist_facets_shown(w);
                                                    refresh_facets_toggle_from_view(w);
                                                  });
  // 10.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    glib::connect<GtkSettings, GParamSpec*>(
        settings, "notify::gtk-xft-dpi", self,
        [](NimbetWindow* w, GtkSettings*, GParamSpec*) { on_xft_dpi_changed(w); });
  }
  // 11.
  glib::connect<GtkWindow, GParamSpec*>(GTK_WINDOW(self), "notify::is-active", self,
                                        [](NimbetWindow* w, GtkWindow* window, GParamSpec*) {
                                          if (gtk_window_is_active(window)) day_clock_trigger(w);
                                        });
  // 12.
  create_zone_monitor(self);
  clock_watch(self);
}

void release_mirror(NimbetWindow* self) {
  auto& m = state(self).mirror;
  if (!m) return;
  if (m->inbox) m->inbox->stop_background();
  if (m->inbox_bridge) m->inbox_bridge->detach();
  if (m->status_bridge) m->status_bridge->detach();
  m->clock_watch.reset();
  if (m->zone_monitor) {
    g_file_monitor_cancel(m->zone_monitor);
    g_clear_object(&m->zone_monitor);
  }
}

}  // namespace nimbet::ui::window
