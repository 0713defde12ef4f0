// The inbox pane's class: its model chain and factories, the in-place refresh, the selection and
// row marks, pointer and keyboard handling and the context menu.
#include "ui/inbox.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "glib/ref.hpp"
#include "ui/class_registration.hpp"
#include "ui/inbox/marks.hpp"
#include "ui/inbox/render.hpp"
#include "ui/inbox/row.hpp"
#include "ui/inbox/row_item.hpp"
#include "ui/style.hpp"

// Shows a listing of notifications in a GtkListView grouped under day headers, or a status page
// when the page state calls for one. A refresh hands the listing to the rows model, and the
// changes it returns decide whether the view stays at its top and where a lost focus goes. GTK's
// factories bind rendered items to row widgets, and the marks, kept apart from GTK's selection,
// are laid over them after binds and selection changes. User selections go to one stored callback.
// Functions that go through rows_model need a fully constructed pane.
struct _NimbetInboxPane {
  AdwBin parent_instance;
};

namespace nimbet::ui::inbox_pane {
namespace {

using namespace nimbet::ui;

// Xft DPI is in 1024ths of a dot per inch; this is 96 dpi.
constexpr double kBaseXftDpi = 98304.0;
// GLib runs lower numbers first, so an idle at 200 waits for events and for GTK's redraw work.
constexpr int kIdlePriority = 200;

// Widgets of the template, paired with their types in kChildren. instance_init binds them, so
// pane_constructed can already use them.
struct Children {
  GtkStack* content;
  GtkListView* list;
  AdwStatusPage* empty;
};

struct State {
  // Which rows look selected. This is separate from GTK's selection and may differ from it.
  RowMarks marks;
  // Empty until connect_selection_changed stores the first callback, which then stays for the
  // pane's life.
  SelectionCallback on_selection;
  // Null until near the end of pane_constructed.
  glib::Ref<NimbetInboxModel> model;
  // The value read from the settings is at least 1.0; set_text_scale stores what it is given
  // without that limit.
  double text_scale = 1.0;
  // The pane's own reference, next to the one the list holds as the popover's parent.
  glib::Ref<GtkPopoverMenu> context_menu;
  // Read when a row or header is bound, so a change shows only on widgets bound after it.
  bool compact_rows = false;
  // True from the moment a marks refresh is queued until it runs, so that many requests share one
  // idle callback.
  bool marks_refresh_pending = false;
  // Cleared by start_at_top, which allows one more automatic scroll.
  bool initial_scroll_done = false;
  // Rows came in above a list scrolled to its top: the next layout keeps the top in view.
  bool keep_at_top = false;
  // True only during the GTK call in set_selection, so that a change made by the program is not
  // reported as the user's.
  bool selecting = false;
  // Whether rows are read through a reader given to the pane, and otherwise the last page shown.
  bool has_reader = false;
  // Shared and const, so a fetch can go on reading one page while a refresh puts another in its
  // place. It stays null once a reader is given.
  std::shared_ptr<const InboxPage> last_page;
};

using Private = PrivateData<Children, State>;
using WeakPane = glib::WeakRef<NimbetInboxPane>;

ClassRecord record;

const ChildBinding kChildren[] = {
    NIMBET_CHILD(Children, content, gtk_stack_get_type),
    NIMBET_CHILD(Children, list, gtk_list_view_get_type),
    NIMBET_CHILD(Children, empty, adw_status_page_get_type),
};

Private& priv(NimbetInboxPane* self) { return *private_of<Private>(record, self); }
State& state(NimbetInboxPane* self) { return priv(self).state(); }
Children& children(NimbetInboxPane* self) { return priv(self).children; }

// g_error ends the process, so callers never get null. The pane keeps ownership of the model.
NimbetInboxModel* rows_model(NimbetInboxPane* self) {
  auto& s = state(self);
  if (!s.model) g_error("built with the pane");
  return s.model.get();
}

// The multi-selection that wraps the rows model, borrowed from the list. It is absent only between
// the two gtk_list_view_set_model calls in start_at_top.
GtkSelectionModel* selection(NimbetInboxPane* self) {
  return gtk_list_view_get_model(children(self).list);
}

// Connects `f(pane, args...)` to `obj`'s signal after its default handlers and the handlers
// connected without "after"; it runs only while the pane lives.
template <class T, class... Args, class F>
void connect_after(T* obj, const char* signal, NimbetInboxPane* self, F f) {
  struct Data {
    WeakPane weak;
    F fn;
  };
  // GObject passes the user data last, after the signal's own arguments. The lambda captures
  // nothing, so the plus sign can turn it into the plain function pointer that a signal needs.
  auto trampoline = +[](T*, Args... args, gpointer user) {
    auto* d = static_cast<Data*>(user);
    if (auto pane = d->weak.lock()) d->fn(pane.get(), args...);
  };
  // The closure owns the Data and deletes it when the handler is disconnected or the emitting
  // object goes away.
  g_signal_connect_data(obj, signal, G_CALLBACK(trampoline), new Data{WeakPane(self), std::move(f)},
                        +[](gpointer d, GClosure*) { delete static_cast<Data*>(d); }, G_CONNECT_AFTER);
}

// Runs `f(pane)` once from an idle callback at priority 200, while the pane lives.
template <class F>
void idle_once(NimbetInboxPane* self, F f) {
  struct Data {
    WeakPane weak;
    F fn;
  };
  g_idle_add_full(
      kIdlePriority,
      +[](gpointer user) -> gboolean {
        auto* d = static_cast<Data*>(user);
        if (auto pane = d->weak.lock()) d->fn(pane.get());
        // Removing the source makes this a single run. GLib then calls the destroy function, which
        // frees the Data whether or not the pane was still alive.
        return G_SOURCE_REMOVE;
      },
      new Data{WeakPane(self), std::move(f)}, +[](gpointer d) { delete static_cast<Data*>(d); });
}

// GTK wraps each row in a list item widget of its own, so the row is that widget's first child. A
// section header, an empty item or a null widget gives null.
NimbetInboxRow* row_of(GtkWidget* item_widget) {
  GtkWidget* first = item_widget ? gtk_widget_get_first_child(item_widget) : nullptr;
  return first && NIMBET_IS_INBOX_ROW(first) ? NIMBET_INBOX_ROW(first) : nullptr;
}

// The id at a list position, from the listing: no row is rendered for it.
std::optional<std::int64_t> id_at_position(NimbetInboxPane* self, guint position) {
  return inbox_model::id_at(rows_model(self), position);
}

void activate_open(NimbetInboxPane* self, std::int64_t id) {
  // The action is looked up from the list upwards to the window. "x" reads a 64-bit integer from
  // the variable arguments, so the cast must keep that exact width.
  gtk_widget_activate_action(GTK_WIDGET(children(self).list), "win.open-notification", "x",
      static_cast<gint64>(id));
}

void refresh_marks(NimbetInboxPane* self) {
  // A copy, so that the whole pass applies one set of marks even if the state changes on the way.
  const RowMarks marks = state(self).marks;
  for (NimbetInboxRow* row : visible_rows(self)) inbox_row::apply_mark(row, marks);
}

// Called for each bound row: when 20 rows are bound before the idle callback runs, the first call
// queues it and the other 19 return early.
void refresh_marks_later(NimbetInboxPane* self) {
  auto& s = state(self);
  if (s.marks_refresh_pending) return;
  s.marks_refresh_pending = true;
  idle_once(self, [](NimbetInboxPane* pane) {
    // Cleared before the refresh, so that a row bound during it can queue another one.
    state(pane).marks_refresh_pending = false;
    refresh_marks(pane);
  });
}

// Runs after GTK's own handler, which has just given the changed rows its selected look: the marks
// are put back over it, also while the pane itself changes the selection.
void on_selection_changed(NimbetInboxPane* self) {
  auto& s = state(self);
  if (!s.selecting && s.on_selection) {
    // A copy: the callback may come back into the pane.
    SelectionCallback callback = s.on_selection;
    callback(selected_ids(self));
  }
  // After the callback, so that marks it has just set through set_marks are the ones applied.
  refresh_marks(self);
}

// ---- factories ----

GtkListItemFactory* item_factory(NimbetInboxPane* self) {
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  // GTK keeps a built row widget and binds it to other items as the list scrolls, so setup adds
  // nothing that belongs to one notification.
  glib::connect<GtkSignalListItemFactory, GObject*>(
      GTK_SIGNAL_LIST_ITEM_FACTORY(factory), "setup", self,
      [](NimbetInboxPane*, GtkSignalListItemFactory*, GObject* object) {
        gtk_list_item_set_child(GTK_LIST_ITEM(object), GTK_WIDGET(inbox_row::create()));
      });
  glib::connect<GtkSignalListItemFactory, GObject*>(
      GTK_SIGNAL_LIST_ITEM_FACTORY(factory), "bind", self,
      [](NimbetInboxPane* pane, GtkSignalListItemFactory*, GObject* object) {
        auto* item = GTK_LIST_ITEM(object);
        GtkWidget* child = gtk_list_item_get_child(item);
        gpointer model_item = gtk_list_item_get_item(item);
        if (!child || !NIMBET_IS_INBOX_ROW(child) || !model_item || !NIMBET_IS_INBOX_ROW_ITEM(model_item)) {
          return;
        }
        const auto& s = state(pane);
        // Asking the item for its rendered content is what makes the row's text get built, so it
        // happens only for rows GTK binds.
        inbox_row::bind(NIMBET_INBOX_ROW(child), row_item::rendered(NIMBET_INBOX_ROW_ITEM(model_item)),
                        s.compact_rows, s.marks, s.text_scale);
        // The marks are passed to the bind as well, but GTK may still give the item its selected
        // look afterwards; the later pass puts them back over it.
        refresh_marks_later(pane);
      });
  return factory;
}

// N_ only marks the keys for extraction and returns them unchanged; the lookup happens where the
// header is bound. A value outside the enumeration also ends as "earlier".
const char* section_key(DaySection section) {
  switch (section) {
    case DaySection::Today:
      return N_("inbox_section_today");
    case DaySection::Yesterday:
      return N_("inbox_section_yesterday");
    case DaySection::Earlier:
      break;
  }
  return N_("inbox_section_earlier");
}

GtkListItemFactory* header_factory(NimbetInboxPane* self) {
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  glib::connect<GtkSignalListItemFactory, GObject*>(
      GTK_SIGNAL_LIST_ITEM_FACTORY(factory), "setup", self,
      [](NimbetInboxPane*, GtkSignalListItemFactory*, GObject* object) {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_widget_set_margin_end(label, 12);
        gtk_widget_set_margin_top(label, 10);
        gtk_widget_set_margin_bottom(label, 2);
        gtk_widget_add_css_class(label, "heading");
        gtk_widget_add_css_class(label, "dim-label");
        gtk_list_header_set_child(GTK_LIST_HEADER(object), label);
      });
  glib::connect<GtkSignalListItemFactory, GObject*>(
      GTK_SIGNAL_LIST_ITEM_FACTORY(factory), "bind", self,
      [](NimbetInboxPane* pane, GtkSignalListItemFactory*, GObject* object) {
        auto* header = GTK_LIST_HEADER(object);
        GtkWidget* label = gtk_list_header_get_child(header);
        // For a header, GTK gives the first item of its section, so that row's section names the
        // whole group.
        gpointer first = gtk_list_header_get_item(header);
        if (!label || !GTK_IS_LABEL(label)) return;
        // Set at each bind, not in setup, because it depends on the row density.
        gtk_widget_set_margin_start(label, state(pane).compact_rows ? 27 : 32);
        DaySection section = DaySection::Earlier;
        if (first && NIMBET_IS_INBOX_ROW_ITEM(first)) {
          section = row_item::rendered(NIMBET_INBOX_ROW_ITEM(first)).section;
        }
        gtk_label_set_text(GTK_LABEL(label), _(section_key(section)));
      });
  return factory;
}

// ---- pointer and keyboard ----

void scroll_to_top(NimbetInboxPane* self) {
  GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(children(self).list));
  if (a) gtk_adjustment_set_value(a, gtk_adjustment_get_lower(a));
}

// The rectangle is in the list's coordinates, since the list is the popover's parent. With nothing
// selected the menu stays closed, as its one action works on the selection.
void popup_menu(NimbetInboxPane* self, GdkRectangle rect) {
  if (selected_ids(self).empty()) return;
  GtkPopover* popover = GTK_POPOVER(state(self).context_menu.get());
  gtk_popover_set_pointing_to(popover, &rect);
  gtk_popover_popup(popover);
}

// A right click inside the selection keeps it; elsewhere it reports the clicked row alone. With 5
// and 7 selected, a click on 7 keeps both, and a click on 9 reports {9}. The pane does not select
// 9 itself: the callback's owner has to do so, and popup_menu then looks at the selection afresh.
void context_menu_at(NimbetInboxPane* self, double x, double y) {
  auto id = row_id_at(self, y);
  if (!id) return;
  const auto selected = selected_ids(self);
  if (std::find(selected.begin(), selected.end(), *id) == selected.end()) {
    if (auto& s = state(self); s.on_selection) {
      SelectionCallback callback = s.on_selection;
      callback({*id});
    }
  }
  popup_menu(self, GdkRectangle{static_cast<int>(x), static_cast<int>(y), 1, 1});
}

void context_menu_from_keyboard(NimbetInboxPane* self) {
  GtkWidget* list = GTK_WIDGET(children(self).list);
  // The menu opens at the list's top left corner when no focused widget inside the list can be
  // measured.
  GdkRectangle rect{0, 0, 1, 1};
  GtkRoot* root = gtk_widget_get_root(list);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  graphene_rect_t bounds;
  // The bounds are filled in only when gtk_widget_compute_bounds succeeds, so it must stay the
  // last test before they are read.
  if (focus && (focus == list || gtk_widget_is_ancestor(focus, list)) &&
      gtk_widget_compute_bounds(focus, list, &bounds)) {
    rect = GdkRectangle{static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                        static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)};
  }
  popup_menu(self, rect);
}

void open_row_at(NimbetInboxPane* self, GtkGestureClick* gesture, int n_press, double y) {
  // A double click releases twice, with counts 1 and 2; only the first release opens the row here.
  if (n_press != 1) return;
  const GdkModifierType modifiers =
      gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
  // Clicks with Shift or Ctrl extend or toggle the selection in GTK and must not open a
  // notification as well.
  if (modifiers & (GDK_SHIFT_MASK | GDK_CONTROL_MASK)) return;
  if (auto id = row_id_at(self, y)) activate_open(self, *id);
}

// ---- construction ----

double read_text_scale() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return 1.0;
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  // A setting of 122880 gives 1.25. A setting of 73728 gives 0.75, which is raised to 1.0, and so
  // is the negative value GTK uses for "not set".
  const double scale = dpi / kBaseXftDpi;
  return scale < 1.0 ? 1.0 : scale;
}

void build_context_menu(NimbetInboxPane* self) {
  auto menu = glib::Ref<GMenu>::adopt(g_menu_new());
  g_menu_append(menu.get(), _("detail_delete"), "win.delete-selection");
  auto* popover = GTK_POPOVER_MENU(gtk_popover_menu_new_from_model(G_MENU_MODEL(menu.get())));
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_halign(GTK_WIDGET(popover), GTK_ALIGN_START);
  // The list takes over the new popover's floating reference here; the state then adds its own.
  gtk_widget_set_parent(GTK_WIDGET(popover), GTK_WIDGET(children(self).list));
  state(self).context_menu = glib::Ref<GtkPopoverMenu>::share(popover);
}

// The action owns the weak reference and deletes it when the action itself is freed, so the
// shortcut may outlive the pane.
GtkShortcut* callback_shortcut(const char* trigger, NimbetInboxPane* self) {
  auto* weak = new WeakPane(self);
  GtkShortcutAction* action = gtk_callback_action_new(
      +[](GtkWidget*, GVariant*, gpointer user) -> gboolean {
        if (auto pane = static_cast<WeakPane*>(user)->lock()) context_menu_from_keyboard(pane.get());
        // The key counts as handled even when no menu opens.
        return TRUE;
      },
      weak, +[](gpointer user) { delete static_cast<WeakPane*>(user); });
  // The shortcut takes ownership of both the parsed trigger and the action, so neither is released
  // here.
  return gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger), action);
}

void add_controllers(NimbetInboxPane* self) {
  GtkWidget* list = GTK_WIDGET(children(self).list);

  GtkGesture* secondary = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
  glib::connect<GtkGestureClick, int, double, double>(
      GTK_GESTURE_CLICK(secondary), "pressed", self,
      [](NimbetInboxPane* pane, GtkGestureClick* gesture, int, double x, double y) {
        // Claiming the press takes it away from the other gestures, so a right click does not also
        // run GTK's own click handling on the row.
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        context_menu_at(pane, x, y);
      });
  // The widget takes ownership of the controller, here and for the two below.
  gtk_widget_add_controller(list, GTK_EVENT_CONTROLLER(secondary));

  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  // With local scope the keys work only while the focus is in the list, so Delete pressed in a
  // text entry elsewhere does not reach the delete action.
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_LOCAL);
  auto* controller = GTK_SHORTCUT_CONTROLLER(shortcuts);
  gtk_shortcut_controller_add_shortcut(controller, callback_shortcut("Menu", self));
  gtk_shortcut_controller_add_shortcut(controller, callback_shortcut("<Shift>F10", self));
  gtk_shortcut_controller_add_shortcut(
      controller, gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Delete"),
                                   gtk_named_action_new("win.delete-selection")));
  gtk_widget_add_controller(list, shortcuts);

  // Acts on release and, unlike the right click, does not claim the press, which leaves GTK's own
  // handling of it in place.
  GtkGesture* primary = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(primary), GDK_BUTTON_PRIMARY);
  glib::connect<GtkGestureClick, int, double, double>(
      GTK_GESTURE_CLICK(primary), "released", self,
      [](NimbetInboxPane* pane, GtkGestureClick* gesture, int n_press, double, double y) {
        open_row_at(pane, gesture, n_press, y);
      });
  gtk_widget_add_controller(list, GTK_EVENT_CONTROLLER(primary));
}

void pane_constructed(GObject* object) {
  G_OBJECT_CLASS(record.parent_class)->constructed(object);
  auto* self = NIMBET_INBOX_PANE(object);
  auto& c = children(self);
  install_style_css();

  // The text scale.
  state(self).text_scale = read_text_scale();

  // The model chain: the lazy sectioned rows, multi-selection.
  auto model = glib::Ref<NimbetInboxModel>::adopt(inbox_model::create({}));
  // The multi-selection takes over the reference it is given, so one is added to leave the local
  // one for the state.
  GtkMultiSelection* multi = gtk_multi_selection_new(G_LIST_MODEL(g_object_ref(model.get())));

  // The model and the factories.
  gtk_list_view_set_model(c.list, GTK_SELECTION_MODEL(multi));
  // The list holds its own reference by now, which keeps the pointer valid for the connection
  // below.
  g_object_unref(multi);
  install_factories(self);

  // Selection changes are reported after GTK's own handler, which the list connected to the model
  // just now: the marks refreshed from them then have the last word on the rows' selected look.
  connect_after<GtkSelectionModel, guint, guint>(GTK_SELECTION_MODEL(multi), "selection-changed", self,
                                                 [](NimbetInboxPane* pane, guint, guint) {
                                                   on_selection_changed(pane);
                                                 });

  // The one scroll to the top (once per session: see start_at_top).
  GtkAdjustment* vadjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(c.list));
  if (vadjustment) {
    // This signal tells of new bounds or a new page size, not of scrolling. It can come while the
    // list is still laying itself out, so both scrolls wait for an idle callback.
    glib::connect<GtkAdjustment>(vadjustment, "changed", self, [](NimbetInboxPane* pane, GtkAdjustment* adj) {
      auto& s = state(pane);
      if (s.keep_at_top) {
        // The list keeps the row it showed first in view; a user at the top sees the new rows instead.
        s.keep_at_top = false;
        idle_once(pane, [](NimbetInboxPane* p) { scroll_to_top(p); });
        return;
      }
      if (s.initial_scroll_done) return;
      // Content that fits has nothing to scroll and leaves the one scroll unused: with a view of
      // 600, an upper bound of 400 returns here and a later 900 goes on.
      if (!(gtk_adjustment_get_page_size(adj) < gtk_adjustment_get_upper(adj))) return;
      s.initial_scroll_done = true;
      idle_once(pane, [](NimbetInboxPane* p) { scroll_to_top(p); });
    });
  }

  // Activation opens the notification.
  glib::connect<GtkListView, guint>(c.list, "activate", self,
                                    [](NimbetInboxPane* pane, GtkListView* list, guint pos) {
    (void)list;
    // A position that no longer has an id is ignored.
    if (auto id = id_at_position(pane, pos)) activate_open(pane, *id);
  });

  // The context menu.
  build_context_menu(self);

  // Right click, the menu keys, Delete, and a plain click.
  add_controllers(self);

  // Ctrl+A selects nothing.
  gtk_widget_action_set_enabled(GTK_WIDGET(c.list), "list.select-all", FALSE);

  // Tab leaves the list after the focused row; the arrow keys move between rows.
  gtk_list_view_set_tab_behavior(c.list, GTK_LIST_TAB_ITEM);

  // The rows model, once.
  auto& s = state(self);
  if (s.model) g_error("the list is built once, from constructed");
  s.model = std::move(model);
  // Until a reader is given, rows are read from the last page shown.
  inbox_model::set_fetch(s.model.get(), [weak = WeakPane(self)](std::span<const std::int64_t> ids) {
    std::vector<NotificationRecord> out;
    // The model keeps this function and the pane keeps the model, so a strong reference here would
    // form a cycle and neither would be freed.
    auto pane = weak.lock();
    if (!pane) return out;
    const auto page = state(pane.get()).last_page;
    if (!page) return out;
    // The set allows a single pass over the page. Records come back in page order, not in the
    // order asked for, and ids that are not on the page are left out.
    std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
    for (const auto& [section, rows] : page->sections) {
      for (const auto& r : rows) {
        if (wanted.contains(r.id)) out.push_back(r);
      }
    }
    return out;
  });
}

// GObject may run dispose more than once. The reference is cleared after the popover is
// unparented, so a second run skips that step.
void pane_dispose(GObject* object) {
  auto& s = state(NIMBET_INBOX_PANE(object));
  // The popover is a child of the list, not of the template: it goes before the list does.
  if (s.context_menu) gtk_widget_unparent(GTK_WIDGET(s.context_menu.get()));
  s.context_menu = {};
  G_OBJECT_CLASS(record.parent_class)->dispose(object);
}

void finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = finalize;
  object_class->constructed = pane_constructed;
  object_class->dispose = pane_dispose;
  // The offset is the base from which the child pointers of kChildren are found inside the private
  // data.
  bind_template(record, klass, "/com/nimbetapp/Nimbet/inbox.ui", kChildren, offsetof(Private, children));
}

// GObject hands over raw memory without running C++ constructors, so the state is constructed
// first and destroyed again in finalize.
void instance_init(GTypeInstance* instance, gpointer) {
  construct_state<Children, State>(record, instance);
  init_template(record, GTK_WIDGET(instance), kChildren, offsetof(Private, children));
}

// ---- refresh ----

struct FocusNote {
  // Tells after a refresh whether the row is still listed.
  std::int64_t id;
  // Where the row stood before the refresh, from which place_after finds its successor.
  guint position;
};

// Must run before the model gets the new listing, since it notes the old position.
std::optional<FocusNote> focused_row(NimbetInboxPane* self) {
  GtkWidget* list = GTK_WIDGET(children(self).list);
  GtkWidget* child = gtk_widget_get_focus_child(list);
  NimbetInboxRow* row = row_of(child);
  if (!row) return std::nullopt;
  GtkRoot* root = gtk_widget_get_root(list);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  // A container can remember a focus child after the focus has moved elsewhere, so the window's
  // real focus is checked too.
  if (!focus || !(focus == child || gtk_widget_is_ancestor(focus, child))) return std::nullopt;
  const std::int64_t id = inbox_row::id(row);
  auto position = position_of(self, id);
  if (!position) return std::nullopt;
  return FocusNote{id, *position};
}

// Where the row that was at `position` before `changes` stands now, or, when it went with the changed
// stretch, the first row that followed the stretch (the rows of the stretch that stayed count as gone
// and come again): after a block of rows went, that is the row that followed the block.
std::size_t place_after(const ListingChanges& changes, std::size_t position) {
  if (changes.stretch.empty()) return position;
  const std::size_t start = changes.stretch.front().position;
  std::size_t removed = 0, added = 0;
  for (const ListChange& c : changes.stretch) {
    removed += c.removed;
    added += c.added;
  }
  // Take a stretch at 3 with two rows removed and one added. Position 1 lies before it and stays;
  // 4 lies inside and becomes 3 + 1 = 4; 7 lies after and becomes 7 - 2 + 1 = 6.
  if (position < start) return position;
  if (position < start + removed) return start + added;
  // The position is at least `start + removed` here, so the unsigned subtraction cannot wrap.
  return position - removed + added;
}

struct EmptyState {
  const char* icon;
  const char* title;
  const char* description;
};

// No value means that the list itself is to be shown.
std::optional<EmptyState> empty_state(InboxPageState state) {
  switch (state) {
    case InboxPageState::Empty:
      return EmptyState{"emblem-important-symbolic", N_("inbox_empty_title"), N_("inbox_empty_body")};
    case InboxPageState::NoMatches:
      return EmptyState{"edit-find-symbolic", N_("inbox_empty_no_matches_title"),
          N_("inbox_empty_no_matches_body")};
    case InboxPageState::AllRead:
      return EmptyState{"object-select-symbolic", N_("inbox_empty_all_read_title"),
          N_("inbox_empty_all_read_body")};
    case InboxPageState::Rows:
      break;
  }
  return std::nullopt;
}

// The texts arrive as untranslated keys and are looked up here.
void show_status(NimbetInboxPane* self, const EmptyState& status) {
  auto& c = children(self);
  adw_status_page_set_icon_name(c.empty, status.icon);
  adw_status_page_set_title(c.empty, _(status.title));
  adw_status_page_set_description(c.empty, _(status.description));
  gtk_stack_set_visible_child_name(c.content, "empty");
}

}  // namespace

// Only the visible page changes. The rows model keeps its listing, and the next show_listing sets
// the stack again.
void show_failed_search(NimbetInboxPane* self) {
  show_status(self, EmptyState{"dialog-warning-symbolic", N_("inbox_search_failed_title"),
                               N_("inbox_search_failed_body")});
}

void refresh_inbox_list(NimbetInboxPane* self, const InboxPage& page, const DayClock& clock) {
  auto& s = state(self);
  // Stored before the listing is shown, because GTK may ask for new rows during that call and the
  // built-in fetch reads them from here.
  if (!s.has_reader) s.last_page = std::make_shared<const InboxPage>(page);
  const auto held = inbox_model::held_ids(rows_model(self));
  const std::unordered_set<std::int64_t> wanted(held.begin(), held.end());
  std::vector<NotificationRecord> fresh;
  for (const auto& [section, rows] : page.sections) {
    for (const auto& r : rows) {
      // Only rows already rendered need a fresh record to compare with; the others are fetched
      // when GTK asks. A page of 500 rows with 30 held passes on at most 30.
      if (wanted.contains(r.id)) fresh.push_back(r);
    }
  }
  show_listing(self, listing_of(page), page.state, clock, fresh);
}

void show_listing(NimbetInboxPane* self, Listing listing, InboxPageState page_state, const DayClock& clock,
                  std::span<const NotificationRecord> fresh) {
  show_listing(self, std::make_shared<const Listing>(std::move(listing)), page_state, clock, fresh);
}

void show_listing(NimbetInboxPane* self, std::shared_ptr<const Listing> listing, InboxPageState page_state,
                  const DayClock& clock, std::span<const NotificationRecord> fresh, const ChangesFrom* known) {
  auto& c = children(self);

  // Which row has the focus.
  const auto focus = focused_row(self);

  // The rows: the changed stretch, and the kept rows that read otherwise now.
  GtkAdjustment* adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(c.list));
  // Measured before the model changes, while the value still tells where the user was.
  const bool at_top = adj && gtk_adjustment_get_value(adj) <= gtk_adjustment_get_lower(adj);
  const ListingChanges changes = inbox_model::show(rows_model(self), std::move(listing), clock, fresh, known);
  // Rows must have been added in a stretch that starts at the very top. A new first row sets the
  // flag; a plain removal there does not. The adjustment's next "changed" signal uses it up.
  if (at_top && !changes.stretch.empty() && changes.stretch.front().position == 0 &&
      changes.stretch.back().added > 0) {
    state(self).keep_at_top = true;
  }

  // The list or the empty state.
  if (auto empty = empty_state(page_state)) {
    show_status(self, *empty);
  } else {
    gtk_stack_set_visible_child_name(c.content, "list");
  }

  // A focused row that went away hands the focus to the row now at its place: the first row
  // that followed it and stayed, so that after a block of rows went it is the row that followed the
  // block.
  if (!focus) return;
  // GTK may have moved the focus to another row by itself, and that choice stands.
  if (gtk_widget_get_focus_child(GTK_WIDGET(c.list))) return;
  // A row that is still listed has lost the focus for some other reason, so it is not handed on.
  if (position_of(self, focus->id)) return;
  const guint n = g_list_model_get_n_items(G_LIST_MODEL(selection(self)));
  if (n == 0) return;
  GtkListScrollFlags flags = GTK_LIST_SCROLL_FOCUS;
  if (state(self).marks.show_selected) {
    // Selecting here is not covered by the `selecting` flag, so the new row is reported to the
    // callback like a user's choice.
    flags = static_cast<GtkListScrollFlags>(flags | GTK_LIST_SCROLL_SELECT);
  }
  // When the last of five rows goes, place_after gives 4 but only four rows remain, so the limit
  // makes it 3.
  const std::size_t place = std::min<std::size_t>(place_after(changes, focus->position), n - 1);
  gtk_list_view_scroll_to(c.list, static_cast<guint>(place), flags, nullptr);
}

std::vector<std::int64_t> held_ids(NimbetInboxPane* self) { return inbox_model::held_ids(rows_model(self)); }

std::vector<NotificationRecord> held_records(NimbetInboxPane* self) {
  return inbox_model::held_records(rows_model(self));
}

// This cannot be undone: the flag is never cleared, and later refreshes no longer store the page.
void set_row_reader(NimbetInboxPane* self, inbox_model::Fetch fetch) {
  auto& s = state(self);
  s.has_reader = true;
  s.last_page.reset();
  inbox_model::set_fetch(rows_model(self), std::move(fetch));
}

void connect_selection_changed(NimbetInboxPane* self, SelectionCallback callback) {
  auto& s = state(self);
  if (!s.on_selection) s.on_selection = std::move(callback);
}

void set_selection(NimbetInboxPane* self, std::span<const std::int64_t> ids) {
  const auto current = selected_ids(self);
  // Compared in list order. The same ids in another order go on to the GTK call, which then
  // selects the same rows.
  if (std::equal(current.begin(), current.end(), ids.begin(), ids.end())) return;
  GtkSelectionModel* model = selection(self);
  const guint n = g_list_model_get_n_items(G_LIST_MODEL(model));
  GtkBitset* selected = gtk_bitset_new_empty();
  for (std::int64_t id : ids) {
    // Ids that are not in the listing are skipped.
    if (auto pos = position_of(self, id)) gtk_bitset_add(selected, *pos);
  }
  // GTK changes only the positions in the mask, so it covers the whole list: with five rows and
  // {1, 3} selected, rows 0, 2 and 4 are unselected.
  GtkBitset* mask = gtk_bitset_new_range(0, n);
  auto& s = state(self);
  // GTK emits "selection-changed" before the call returns, so the flag is needed only around it.
  // The marks are still refreshed.
  s.selecting = true;
  gtk_selection_model_set_selection(model, selected, mask);
  s.selecting = false;
  gtk_bitset_unref(mask);
  gtk_bitset_unref(selected);
}

void set_marks(NimbetInboxPane* self, std::span<const std::int64_t> ids, bool show_selected) {
  auto& s = state(self);
  std::vector<std::int64_t> wanted(ids.begin(), ids.end());
  if (s.marks.same_as(wanted, show_selected)) return;
  // A new vector replaces the old one and is never altered afterwards, as copies of the marks
  // share it.
  s.marks = RowMarks{std::make_shared<const std::vector<std::int64_t>>(std::move(wanted)), show_selected};
  refresh_marks(self);
}

void start_at_top(NimbetInboxPane* self) {
  // Given its model afresh, the list forgets the row it kept in view (which the rows of the next
  // session would move), its cursor and its focus.
  GtkListView* list = children(self).list;
  // The list may hold the only reference to the multi-selection. Without this one, taking the
  // model off would free it, along with the selection and its signal handler.
  auto model = glib::Ref<GtkSelectionModel>::share(gtk_list_view_get_model(list));
  gtk_list_view_set_model(list, nullptr);
  gtk_list_view_set_model(list, model.get());
  state(self).initial_scroll_done = false;
  scroll_to_top(self);
}

bool compact_rows(NimbetInboxPane* self) { return state(self).compact_rows; }
// Only stores the value; rows already bound keep their look until install_factories runs.
void set_compact_rows(NimbetInboxPane* self, bool compact) { state(self).compact_rows = compact; }
double text_scale(NimbetInboxPane* self) { return state(self).text_scale; }
void set_text_scale(NimbetInboxPane* self, double scale) { state(self).text_scale = scale; }

// New factories make GTK discard its row and header widgets and build them again, which is how a
// changed density or text scale reaches them.
void install_factories(NimbetInboxPane* self) {
  GtkListView* list = children(self).list;
  GtkListItemFactory* items = item_factory(self);
  GtkListItemFactory* headers = header_factory(self);
  gtk_list_view_set_factory(list, items);
  gtk_list_view_set_header_factory(list, headers);
  // The list has taken its own references, so the ones from creation are released.
  g_object_unref(items);
  g_object_unref(headers);
}

std::vector<std::int64_t> selected_ids(NimbetInboxPane* self) {
  GtkSelectionModel* model = selection(self);
  std::vector<std::int64_t> out;
  // This reference belongs to the caller and is released below. The iterator goes through
  // positions in ascending order, which gives the ids in list order.
  GtkBitset* set = gtk_selection_model_get_selection(model);
  GtkBitsetIter iter;
  guint pos = 0;
  for (bool ok = gtk_bitset_iter_init_first(&iter, set, &pos); ok; ok = gtk_bitset_iter_next(&iter, &pos)) {
    if (auto id = id_at_position(self, pos)) out.push_back(*id);
  }
  gtk_bitset_unref(set);
  return out;
}

// A search of the listing's ids: no row is rendered for it.
std::optional<guint> position_of(NimbetInboxPane* self, std::int64_t id) {
  auto position = inbox_model::position_of(rows_model(self), id);
  if (!position) return std::nullopt;
  return static_cast<guint>(*position);
}

std::vector<NimbetInboxRow*> visible_rows(NimbetInboxPane* self) {
  std::vector<NimbetInboxRow*> out;
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(children(self).list)); child;
       child = gtk_widget_get_next_sibling(child)) {
    // Section headers are children of the list as well, and row_of filters them out.
    if (NimbetInboxRow* row = row_of(child)) out.push_back(row);
  }
  return out;
}

// Only built rows are searched. A point on a section header or below the last row gives no id.
std::optional<std::int64_t> row_id_at(NimbetInboxPane* self, double y) {
  GtkWidget* list = GTK_WIDGET(children(self).list);
  for (NimbetInboxRow* row : visible_rows(self)) {
    // The list item around the row is measured, so that its padding counts as part of the row.
    GtkWidget* item = gtk_widget_get_parent(GTK_WIDGET(row));
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(item, list, &bounds)) continue;
    // The lower edge is left out: with items at 0 to 48 and 48 to 96, y = 48 belongs to the second
    // one only.
    if (bounds.origin.y <= y && y < bounds.origin.y + bounds.size.height) return inbox_row::id(row);
  }
  return std::nullopt;
}

GtkListView* list(NimbetInboxPane* self) { return children(self).list; }
GtkStack* content(NimbetInboxPane* self) { return children(self).content; }
AdwStatusPage* empty_page(NimbetInboxPane* self) { return children(self).empty; }
NimbetInboxModel* model(NimbetInboxPane* self) { return rows_model(self); }
GtkPopover* context_menu(NimbetInboxPane* self) { return GTK_POPOVER(state(self).context_menu.get()); }

}  // namespace nimbet::ui::inbox_pane

GType nimbet_inbox_pane_get_type() {
  using namespace nimbet::ui::inbox_pane;
  // A static local is initialised once, even with several threads, so the class is registered a
  // single time.
  static const GType type = nimbet::ui::register_class(
      record, nimbet::ui::class_spec<Children, State>(ADW_TYPE_BIN, "NimbetInboxPane",
                                                               sizeof(NimbetInboxPaneClass), class_init,
                                                               sizeof(NimbetInboxPane), instance_init));
  return type;
}
