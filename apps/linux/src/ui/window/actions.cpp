// The window actions: one table of names and handlers, each handler holding the window weakly, and
// the one function that applies the enabled table to all of them.
#include <adwaita.h>

#include <string>

#include "glib/ref.hpp"
#include "ui/window/app_link.hpp"
#include "ui/window/history_actions.hpp"
#include "ui/window/layout.hpp"
#include "ui/window/core_mirror.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {
namespace {

using WeakWindow = glib::WeakRef<NimbetWindow>;
using Handler = void (*)(NimbetWindow*, GVariant*);

void on_open_notification(NimbetWindow* self, GVariant* parameter) {
  // g_variant_get_int64 demands an int64 variant, so a missing parameter or one of another type
  // ends here and nothing is opened.
  if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_INT64)) {
    open_notification(self, g_variant_get_int64(parameter));
  }
}

void on_close_detail(NimbetWindow* self, GVariant*) {
  // Clears the selection too: the action is enabled by a selection and must never do nothing.
  adw_navigation_split_view_set_show_content(children(self).inbox_split, FALSE);
  set_selection(self, {});
}

void on_refresh(NimbetWindow* self, GVariant*) { request_sync(self); }
void on_find(NimbetWindow* self, GVariant*) { focus_search(self); }
void on_preferences(NimbetWindow* self, GVariant*) { present_preferences(self); }
void on_about(NimbetWindow* self, GVariant*) { present_about(self); }
void on_delete_notification(NimbetWindow* self, GVariant*) {
  delete_notification(self, port_of(self));
}
void on_delete_selection(NimbetWindow* self, GVariant*) { delete_selection(self, port_of(self)); }
void on_mark_all_read(NimbetWindow* self, GVariant*) { mark_all_read(self, port_of(self)); }
void on_clear_all(NimbetWindow* self, GVariant*) { confirm_clear_all(self, port_of(self)); }
void on_show_shortcuts(NimbetWindow* self, GVariant*) { present_shortcuts(self); }
void on_help(NimbetWindow* self, GVariant*) { present_help(self); }

void on_close_window(NimbetWindow* self, GVariant*) {
  // The accelerator reaches the window ahead of an open dialog: close the dialog on top instead.
  if (AdwDialog* dialog = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(self))) {
    // One activation closes one layer: with a single dialog open, the first press closes the
    // dialog and the next one reaches the window.
    adw_dialog_close(dialog);
    return;
  }
  // Asks for the close through GTK, which emits close-request, so a handler of that signal can
  // still keep the window open.
  gtk_window_close(GTK_WINDOW(self));
}

void on_toggle_filters(NimbetWindow* self, GVariant*) {
  auto* split = children(self).facet_split;
  // Inverts what the split view reports now rather than a flag kept here, so the toggle stays
  // right when something else has shown or hidden the sidebar.
  adw_overlay_split_view_set_show_sidebar(split, !adw_overlay_split_view_get_show_sidebar(split));
}

// `parameter_type` is a GVariant type string, null for an action without a parameter; "x" is the
// int64 that `on_open_notification` checks for.
struct Entry {
  const char* name;
  const char* parameter_type;
  Handler handler;
};

// The actions of construction, in the order they are added; toggle-filters comes last.
constexpr Entry kEntries[] = {
    {"open-notification", "x", on_open_notification},
    {"close-detail", nullptr, on_close_detail},
    {"refresh", nullptr, on_refresh},
    {"find", nullptr, on_find},
    {"preferences", nullptr, on_preferences},
    {"about", nullptr, on_about},
    {"delete-notification", nullptr, on_delete_notification},
    {"delete-selection", nullptr, on_delete_selection},
    {"mark-all-read", nullptr, on_mark_all_read},
    {"clear-all", nullptr, on_clear_all},
    {"show-shortcuts", nullptr, on_show_shortcuts},
    {"help", nullptr, on_help},
    {"close-window", nullptr, on_close_window},
    {"toggle-filters", nullptr, on_toggle_filters},
};

// The closure of an action's "activate" handler owns one of these. The window holds its actions,
// so a strong reference back to the window would be a cycle that keeps both alive.
struct Binding {
  WeakWindow window;
  Handler handler;
};

void activate(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  // An action can outlive its window while something else still references it; activating it then
  // does nothing. The locked handle stays in scope until the handler has returned.
  if (auto self = b->window.lock()) b->handler(self.get(), parameter);
}

}  // namespace

void add_action(NimbetWindow* self, const char* name, const char* parameter_type, Handler handler) {
  // G_VARIANT_TYPE expects a valid type string, so null must bypass it; a null type makes an
  // action that takes no parameter.
  const GVariantType* type = parameter_type ? G_VARIANT_TYPE(parameter_type) : nullptr;
  auto action = glib::Ref<GSimpleAction>::adopt(g_simple_action_new(name, type));
  // The destroy notify frees the Binding together with its closure, so the Binding must not be
  // deleted anywhere else.
  g_signal_connect_data(action.get(), "activate", G_CALLBACK(activate), new Binding{WeakWindow(self), handler},
                        +[](gpointer d, GClosure*) { delete static_cast<Binding*>(d); }, GConnectFlags{});
  // The map takes its own reference and the local one is dropped on return. An action already in
  // the map under the same name is replaced.
  g_action_map_add_action(G_ACTION_MAP(self), G_ACTION(action.get()));
}

void add_window_actions(NimbetWindow* self) {
  for (const auto& e : kEntries) add_action(self, e.name, e.parameter_type, e.handler);
}

// Takes a snapshot of the window state and applies it to the actions. Nothing here observes the
// state, so code that changes one of the fields read below has to call this afterwards.
void sync_actions(NimbetWindow* self) {
  auto& s = state(self);
  // The tiers collapse to one flag: Wide and Medium both give `narrow` = false, only Narrow gives
  // true.
  EnablingInputs in{
      .surface = s.surface,
      .has_selection = !s.selection.empty(),
      .narrow = s.tier == Tier::Narrow,
      .page = s.page_totals,
      .detail_shown = s.detail_shown,
  };
  for (const auto& e : action_enabling(in)) {
    // The setter takes a null-terminated name; the temporary string lives until the call has
    // returned.
    set_action_enabled(self, std::string(e.action).c_str(), e.enabled);
  }
  // The delete button follows `detail_shown` by being hidden, not merely greyed out with its
  // action.
  gtk_widget_set_visible(GTK_WIDGET(children(self).delete_button), s.detail_shown);
}

}  // namespace nimbet::ui::window
