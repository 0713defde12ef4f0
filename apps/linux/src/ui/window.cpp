// The main window's class: its template and bound children, the "shell-tier" property, the wiring
// done at construction, the selection that drives the detail page, and its disposal.
#include "ui/window.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "glib/ref.hpp"
#include "ui/detail.hpp"
#include "ui/window/banners.hpp"
#include "ui/window/frame_report.hpp"
#include "ui/window/layout.hpp"
#include "ui/window/core_mirror.hpp"
#include "ui/window/quit.hpp"
#include "ui/window/private.hpp"

struct _NimbetWindow {
  AdwApplicationWindow parent_instance;
};

namespace nimbet::ui::window {
namespace {

ClassRecord record;

const ChildBinding kChildren[] = {
    NIMBET_CHILD(Children, toasts, adw_toast_overlay_get_type),
    NIMBET_CHILD(Children, surfaces, gtk_stack_get_type),
    NIMBET_CHILD(Children, footer, gtk_stack_get_type),
    NIMBET_CHILD(Children, notice_label, gtk_label_get_type),
    NIMBET_CHILD(Children, waiting_label, gtk_label_get_type),
    NIMBET_CHILD(Children, retry_content, gtk_stack_get_type),
    NIMBET_CHILD(Children, unavailable_detail, gtk_label_get_type),
    NIMBET_CHILD(Children, facet_split, adw_overlay_split_view_get_type),
    NIMBET_CHILD(Children, inbox_split, adw_navigation_split_view_get_type),
    NIMBET_CHILD(Children, detail_body, adw_bin_get_type),
    NIMBET_CHILD(Children, delete_button, gtk_button_get_type),
    NIMBET_CHILD(Children, inbox_title, adw_window_title_get_type),
    NIMBET_CHILD(Children, inbox_pane, nimbet_inbox_pane_get_type),
    NIMBET_CHILD(Children, facet_pane, nimbet_facet_pane_get_type),
    NIMBET_CHILD(Children, facets_toggle, gtk_toggle_button_get_type),
    NIMBET_CHILD(Children, inbox_page, adw_navigation_page_get_type),
    NIMBET_CHILD(Children, search_bar, gtk_search_bar_get_type),
    NIMBET_CHILD(Children, search_entry, gtk_search_entry_get_type),
    NIMBET_CHILD(Children, alert_banner, adw_banner_get_type),
    NIMBET_CHILD(Children, update_banner, adw_banner_get_type),
};

enum { PROP_0, PROP_SHELL_TIER, N_PROPS };

using WeakWindow = glib::WeakRef<NimbetWindow>;

// The detail page of `inbox_split`.
AdwNavigationPage* detail_page(NimbetWindow* self) {
  return adw_navigation_split_view_get_content(children(self).inbox_split);
}

// Whether the detail page is on screen (shown, or sliding away) in the collapsed layout; a page
// that is not will send no "hidden" to wait for.
bool detail_on_screen(NimbetWindow* self) {
  auto* page = detail_page(self);
  return page && gtk_widget_get_mapped(GTK_WIDGET(page));
}

void on_show_content(NimbetWindow* self) {
  if (!adw_navigation_split_view_get_show_content(children(self).inbox_split)) set_selection(self, {});
}

// The detail pane of one notification, reporting back to the window while it exists.
NimbetDetailPane* detail_pane_for(NimbetWindow* self, std::int64_t id, const DayClock& clock) {
  auto* pane = detail::new_pane(state(self).port, id, clock);
  const WeakWindow weak(self);
  const glib::WeakRef<NimbetDetailPane> weak_pane(pane);
  detail::set_on_state_changed(pane, [weak, weak_pane] {
    auto w = weak.lock();
    auto p = weak_pane.lock();
    if (!w || !p || adw_bin_get_child(children(w.get()).detail_body) != GTK_WIDGET(p.get())) return;
    state(w.get()).detail_shown = detail::shows_notification(p.get());
    sync_actions(w.get());
  });
  detail::set_on_link_failed(pane, [weak] {
    if (auto w = weak.lock()) show_toast(w.get(), N_("detail_link_failed"));
  });
  detail::set_on_dismissed(pane, [weak] {
    auto w = weak.lock();
    if (w) adw_navigation_split_view_set_show_content(children(w.get()).inbox_split, FALSE);
  });
  return pane;
}

// The visible back button of the detail page's header, if any.
GtkWidget* detail_back_button(NimbetWindow* self) {
  const GType back = g_type_from_name("AdwBackButton");
  GtkWidget* page = GTK_WIDGET(detail_page(self));
  if (!back || !page) return nullptr;
  std::vector<GtkWidget*> pending{page};
  while (!pending.empty()) {
    GtkWidget* w = pending.back();
    pending.pop_back();
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, back)) return gtk_widget_get_mapped(w) ? w : nullptr;
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) pending.push_back(c);
  }
  return nullptr;
}

// Opening a notification, or a change of layout, can leave the keyboard focus on the delete button
// (the first one the detail page offers), where Enter would delete. Once the page has settled the
// focus goes to the back button instead, or without one to the detail's content (or nowhere);
// reaching the button with Tab or an arrow key stays possible.
void keep_focus_off_delete_later(NimbetWindow* self) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto w = static_cast<WeakWindow*>(data)->lock();
        if (!w) return G_SOURCE_REMOVE;
        NimbetWindow* self = w.get();
        auto& c = children(self);
        if (gtk_root_get_focus(GTK_ROOT(self)) != GTK_WIDGET(c.delete_button)) return G_SOURCE_REMOVE;
        GtkWidget* back = detail_back_button(self);
        if (!back || !gtk_widget_child_focus(back, GTK_DIR_TAB_FORWARD)) {
          gtk_widget_child_focus(GTK_WIDGET(c.detail_body), GTK_DIR_TAB_FORWARD);
        }
        if (gtk_root_get_focus(GTK_ROOT(self)) == GTK_WIDGET(c.delete_button)) {
          gtk_root_set_focus(GTK_ROOT(self), nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      new WeakWindow(self), +[](gpointer data) { delete static_cast<WeakWindow*>(data); });
}

// Notes while a key that moves the focus is down, seen before anything else handles it.
void watch_focus_keys(NimbetWindow* self) {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  glib::connect<GtkEventControllerKey, guint, guint, GdkModifierType>(
      GTK_EVENT_CONTROLLER_KEY(keys), "key-pressed", self,
      [](NimbetWindow* w, GtkEventControllerKey*, guint keyval, guint, GdkModifierType) -> gboolean {
        switch (keyval) {
          case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: case GDK_KEY_KP_Tab:
          case GDK_KEY_Left: case GDK_KEY_Right: case GDK_KEY_Up: case GDK_KEY_Down:
            state(w).focus_key_down = true;
            break;
          default:
            state(w).focus_key_down = false;
        }
        return FALSE;
      });
  glib::connect<GtkEventControllerKey, guint, guint, GdkModifierType>(
      GTK_EVENT_CONTROLLER_KEY(keys), "key-released", self,
      [](NimbetWindow* w, GtkEventControllerKey*, guint, guint, GdkModifierType) { state(w).focus_key_down = false; });
  gtk_widget_add_controller(GTK_WIDGET(self), keys);
}

void on_detail_hidden(NimbetWindow* self) {
  auto& s = state(self);
  if (!s.refresh_detail_when_hidden) return;
  s.refresh_detail_when_hidden = false;
  refresh_detail_body(self);
}

void window_constructed(GObject* object) {
  G_OBJECT_CLASS(record.parent_class)->constructed(object);
  auto* self = NIMBET_WINDOW(object);
  auto& c = children(self);
  WeakWindow weak(self);

  // The alert banner's title never ends with a lone word.
  bind_alert_banner_title(self);

  // Leaving the detail page clears the selection.
  glib::connect<AdwNavigationSplitView, GParamSpec*>(
      c.inbox_split, "notify::show-content", [weak](AdwNavigationSplitView*, GParamSpec*) {
        if (auto w = weak.lock()) on_show_content(w.get());
      });

  // The window actions.
  add_window_actions(self);

  // The inbox pane reports its selection here.
  inbox_pane::connect_selection_changed(c.inbox_pane, [weak](std::vector<std::int64_t> ids) {
    if (auto w = weak.lock()) set_selection(w.get(), std::move(ids));
  });

  // Closing asks first when quitting would end the delivery of notifications.
  connect_close_request(self, [weak] {
    auto w = weak.lock();
    return w ? port_of(w.get()) : nullptr;
  });

  // Typing on the inbox page starts a search.
  gtk_search_bar_connect_entry(c.search_bar, GTK_EDITABLE(c.search_entry));
  gtk_search_bar_set_key_capture_widget(c.search_bar, GTK_WIDGET(c.inbox_page));

  // Escape cancels a running sign-in from the signed-out page only.
  // The footer's parent is the signed-out page's content.
  add_sign_in_escape(self, gtk_widget_get_parent(GTK_WIDGET(c.footer)));

  // The base width-requests, and the refresh that waits for the detail page to slide away.
  auto& s = state(self);
  g_object_get(self, "width-request", &s.base_width_request, nullptr);
  if (auto* page = detail_page(self)) {
    g_object_get(page, "width-request", &s.base_detail_width_request, nullptr);
    glib::connect<AdwNavigationPage>(page, "hidden", [weak](AdwNavigationPage*) {
      if (auto w = weak.lock()) on_detail_hidden(w.get());
    });
    glib::connect<AdwNavigationPage>(page, "shown", [weak](AdwNavigationPage*) {
      if (auto w = weak.lock()) keep_focus_off_delete_later(w.get());
    });
  }
  glib::connect<AdwNavigationSplitView, GParamSpec*>(
      c.inbox_split, "notify::collapsed", [weak](AdwNavigationSplitView*, GParamSpec*) {
        if (auto w = weak.lock()) keep_focus_off_delete_later(w.get());
      });
  watch_focus_keys(self);
  glib::connect<GtkWindow, GParamSpec*>(GTK_WINDOW(self), "notify::focus-widget", [weak](GtkWindow*, GParamSpec*) {
    auto w = weak.lock();
    if (w && !state(w.get()).focus_key_down &&
        gtk_root_get_focus(GTK_ROOT(w.get())) == GTK_WIDGET(children(w.get()).delete_button)) {
      keep_focus_off_delete_later(w.get());
    }
  });

  // 6, 7, 10, 11, 12: what the window mirrors of the core and its day clock follow from here.
  connect_mirror(self);

  // The font scale, the layout of the current tier, the delete actions and the detail body.
  apply_font_scale(self);
  apply_shell_tier(self);
  sync_actions(self);
  refresh_detail_body(self);

  // The benchmark's report of painted frames, when asked for.
  connect_frame_report(self);
}

void window_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = NIMBET_WINDOW(object);
  switch (id) {
    case PROP_SHELL_TIER: {
      const char* text = g_value_get_string(value);
      state(self).shell_tier = text ? text : "";
      apply_shell_tier(self);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void window_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = NIMBET_WINDOW(object);
  switch (id) {
    case PROP_SHELL_TIER:
      g_value_set_string(value, state(self).shell_tier.c_str());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void window_dispose(GObject* object) {
  auto* self = NIMBET_WINDOW(object);
  release_mirror(self);
  release_dialogs(self);
  release_tracked_toast(self);
  gtk_widget_dispose_template(GTK_WIDGET(self), NIMBET_TYPE_WINDOW);
  G_OBJECT_CLASS(record.parent_class)->dispose(object);
}

void window_finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = window_constructed;
  object_class->set_property = window_set_property;
  object_class->get_property = window_get_property;
  object_class->dispose = window_dispose;
  object_class->finalize = window_finalize;
  bind_template(record, klass, "/com/nimbetapp/Nimbet/window.ui", kChildren, offsetof(Private, children));
  g_object_class_install_property(
      object_class, PROP_SHELL_TIER,
      g_param_spec_string("shell-tier", nullptr, nullptr, nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void instance_init(GTypeInstance* instance, gpointer) {
  construct_state<Children, State>(record, instance);
  init_template(record, GTK_WIDGET(instance), kChildren, offsetof(Private, children));
}

}  // namespace

Private& private_of(NimbetWindow* self) { return *ui::private_of<Private>(record, self); }

State::~State() = default;

void sync_pane_selection(NimbetWindow* self) {
  auto& s = state(self);
  auto& c = children(self);
  inbox_pane::set_selection(c.inbox_pane, s.selection);
  inbox_pane::set_marks(c.inbox_pane, s.selection, s.tier != Tier::Narrow);
}

void set_selection(NimbetWindow* self, std::vector<std::int64_t> ids) {
  auto& s = state(self);
  if (ids != s.selection) {
    s.selection = std::move(ids);
    const bool none = s.selection.empty();
    if (!none) {
      refresh_detail_body(self);
    } else if (adw_navigation_split_view_get_collapsed(children(self).inbox_split) && detail_on_screen(self)) {
      // The detail page is still on screen; it changes once it has slid away.
      s.refresh_detail_when_hidden = true;
    } else {
      refresh_detail_body(self);
    }
  }
  sync_actions(self);
  sync_pane_selection(self);
}

std::span<const std::int64_t> selection(NimbetWindow* self) { return state(self).selection; }

void refresh_detail_body(NimbetWindow* self) {
  auto& s = state(self);
  auto& c = children(self);
  GtkWidget* body = nullptr;
  const auto& clock = day_clock(self);
  if (s.selection.size() == 1) {
    // The detail pane of the one selected notification needs the core and a day clock; without
    // them the body stays empty.
    if (s.port && clock) body = GTK_WIDGET(detail_pane_for(self, s.selection.front(), *clock));
  } else if (s.selection.size() > 1) {
    body = detail::selection_count_placeholder(static_cast<std::int64_t>(s.selection.size()));
  } else {
    body = detail::no_selection_placeholder();
  }
  adw_bin_set_child(c.detail_body, body);
  s.detail_shown =
      body && NIMBET_IS_DETAIL_PANE(body) && detail::shows_notification(NIMBET_DETAIL_PANE(body));
  sync_actions(self);
}

void open_notification(NimbetWindow* self, std::int64_t id) {
  set_selection(self, {id});
  adw_navigation_split_view_set_show_content(children(self).inbox_split, TRUE);
}

void route_open_notification(NimbetWindow* self, std::int64_t id) {
  auto& s = state(self);
  if (g_action_group_get_action_enabled(G_ACTION_GROUP(self), "open-notification")) {
    open_notification(self, id);
  } else if (s.surface == Surface::Starting || s.surface == Surface::Locked) {
    s.pending_open = id;
  }
}

std::optional<std::int64_t> pending_notification(NimbetWindow* self) { return state(self).pending_open; }

void focus_search(NimbetWindow* self) {
  auto& c = children(self);
  if (!state(self).selection.empty() && state(self).tier == Tier::Narrow) {
    adw_navigation_split_view_set_show_content(c.inbox_split, FALSE);
  }
  gtk_search_bar_set_search_mode(c.search_bar, TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(c.search_entry));
}

void set_action_enabled(NimbetWindow* self, const char* name, bool enabled) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(self), name);
  if (action && G_IS_SIMPLE_ACTION(action)) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

Tier tier(NimbetWindow* self) { return state(self).tier; }

Tier tier_of(const char* shell_tier) {
  std::string_view t = shell_tier ? shell_tier : "";
  if (t == "narrow") return Tier::Narrow;
  if (t == "medium") return Tier::Medium;
  return Tier::Wide;
}

NimbetWindow* build_window(GtkApplication* app) {
  auto* self = NIMBET_WINDOW(g_object_new(NIMBET_TYPE_WINDOW, "application", app, nullptr));
  set_window_accelerators(app);
  set_close_detail_accel(self);
  glib::connect<GtkWidget, GtkTextDirection>(GTK_WIDGET(self), "direction-changed",
                                             [](GtkWidget* w, GtkTextDirection) {
                                               set_close_detail_accel(NIMBET_WINDOW(w));
                                             });
  return self;
}

}  // namespace nimbet::ui::window

GType nimbet_window_get_type() {
  using namespace nimbet::ui;
  static const GType type = register_class(
      nimbet::ui::window::record,
      class_spec<window::Children, window::State>(ADW_TYPE_APPLICATION_WINDOW, "NimbetWindow",
                                                  sizeof(NimbetWindowClass), window::class_init,
                                                  sizeof(NimbetWindow), window::instance_init));
  return type;
}
