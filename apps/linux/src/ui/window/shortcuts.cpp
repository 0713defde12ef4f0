// Accelerators, the Escape binding of a running sign-in, and the shortcuts dialog.
#include "ui/window/shortcuts.hpp"

#include <glib/gi18n-lib.h>

#include <string>

#include "glib/ref.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {

// Each list is handed to GTK through `data()` and must end in nullptr, so three places hold at
// most two accelerators per action.
const std::array<WindowAccelerator, 7> kWindowAccelerators = {{
    {"show-shortcuts", {"<Control>question", nullptr, nullptr}},
    {"help", {"F1", nullptr, nullptr}},
    {"close-window", {"<Control>w", nullptr, nullptr}},
    {"toggle-filters", {"F9", nullptr, nullptr}},
    {"find", {"<Control>f", nullptr, nullptr}},
    {"preferences", {"<Control>comma", nullptr, nullptr}},
    {"refresh", {"<Control>r", "F5", nullptr}},
}};

namespace {

// N_ only marks the keys for extraction, as a constant table cannot call gettext; the dialog
// builders translate them with _(). WindowAction and AppAction rows name an action whose keys are
// looked up, while Accelerator rows spell out the keys themselves.
constexpr ShortcutRow kGeneral[] = {
    {N_("shell_preferences"), ShortcutKind::WindowAction, "preferences"},
    {N_("shell_menu"), ShortcutKind::Accelerator, "F10"},
    {N_("shortcuts_title"), ShortcutKind::WindowAction, "show-shortcuts"},
    {N_("shortcuts_help"), ShortcutKind::WindowAction, "help"},
    {N_("shortcuts_close_window"), ShortcutKind::WindowAction, "close-window"},
    {N_("shell_quit"), ShortcutKind::AppAction, "quit"},
};
constexpr ShortcutRow kInbox[] = {
    {N_("shell_search"), ShortcutKind::WindowAction, "find"},
    {N_("shell_refresh"), ShortcutKind::WindowAction, "refresh"},
    {N_("shell_facets_toggle"), ShortcutKind::WindowAction, "toggle-filters"},
    {N_("detail_delete"), ShortcutKind::Accelerator, "Delete"},
    {N_("shortcuts_row_menu"), ShortcutKind::Accelerator, "Menu <Shift>F10"},
};
constexpr ShortcutRow kDetail[] = {
    {N_("shortcuts_back"), ShortcutKind::WindowAction, "close-detail"},
};

// Adds the action group's prefix: "find" becomes "win.find" and the AppAction "quit" becomes
// "app.quit". Not meant for Accelerator rows, whose target is a key and not an action.
std::string detailed_name(const ShortcutRow& row) {
  return std::string(row.kind == ShortcutKind::AppAction ? "app." : "win.") + row.target;
}

#if ADW_CHECK_VERSION(1, 8, 0)
// The application parameter stays unnamed because an item made from an action finds its
// accelerators itself.
AdwDialog* build_dialog(GtkApplication*) {
  AdwDialog* dialog = ADW_DIALOG(adw_shortcuts_dialog_new());
  for (const auto& section : kShortcutSections) {
    AdwShortcutsSection* s = adw_shortcuts_section_new(_(section.title_key));
    for (const auto& row : section.rows) {
      AdwShortcutsItem* item = row.kind == ShortcutKind::Accelerator
                                   ? adw_shortcuts_item_new(_(row.title_key), row.target)
                                   : adw_shortcuts_item_new_from_action(_(row.title_key),
                                                                        detailed_name(row).c_str());
      adw_shortcuts_section_add(s, item);
    }
    adw_shortcuts_dialog_add(ADW_SHORTCUTS_DIALOG(dialog), s);
  }
  return dialog;
}
#else
// libadwaita before 1.8 has no shortcuts dialog: a dialog of preference groups, one per section,
// each row showing its keys.
AdwDialog* build_dialog(GtkApplication* app) {
  AdwDialog* dialog = adw_dialog_new();
  adw_dialog_set_title(dialog, _("shortcuts_title"));
  adw_dialog_set_content_width(dialog, 480);
  adw_dialog_set_content_height(dialog, 640);
  GtkWidget* view = adw_toolbar_view_new();
  adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(view), adw_header_bar_new());
  GtkWidget* page = adw_preferences_page_new();
  for (const auto& section : kShortcutSections) {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), _(section.title_key));
    for (const auto& row : section.rows) {
      GtkWidget* action_row = adw_action_row_new();
      // Turned off before the title is set, so that a translation containing "&" or "<" is shown
      // as plain text and not parsed as markup.
      adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(action_row), FALSE);
      adw_preferences_row_set_title(ADW_PREFERENCES_ROW(action_row), _(row.title_key));
      // The keys are read once, while the dialog is built; accelerators changed later show up only
      // in a newly built dialog.
      GtkWidget* keys = gtk_shortcut_label_new(shortcut_accelerators(app, row).c_str());
      gtk_widget_set_valign(keys, GTK_ALIGN_CENTER);
      adw_action_row_add_suffix(ADW_ACTION_ROW(action_row), keys);
      adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), action_row);
    }
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
  }
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), page);
  adw_dialog_set_child(dialog, view);
  return dialog;
}
#endif

}  // namespace

// Both forms of build_dialog walk this table in order, so the order here is the order on screen.
const std::array<ShortcutSection, 3> kShortcutSections = {{
    {N_("shortcuts_section_general"), kGeneral},
    {N_("shell_inbox_title"), kInbox},
    {N_("shell_detail_title"), kDetail},
}};

// Joins the accelerators with spaces, which the shortcut label reads as alternatives: "refresh"
// gives its two keys, Control+R and F5, in one string. An Accelerator row needs no application;
// for the other kinds a null one gives empty text.
std::string shortcut_accelerators(GtkApplication* app, const ShortcutRow& row) {
  if (row.kind == ShortcutKind::Accelerator) return row.target;
  std::string text;
  if (!app) return text;
  char** accels = gtk_application_get_accels_for_action(app, detailed_name(row).c_str());
  for (char** a = accels; a && *a; ++a) {
    if (!text.empty()) text += ' ';
    text += *a;
  }
  // The array and its strings belong to the caller, so they are freed once they have been copied
  // into the text.
  g_strfreev(accels);
  return text;
}

AdwDialog* build_shortcuts_dialog(GtkApplication* app) { return build_dialog(app); }

// Accelerators belong to the application, not to one window, and setting them replaces those the
// action had, so calling this again adds no duplicates.
void set_window_accelerators(GtkApplication* app) {
  for (const auto& row : kWindowAccelerators) {
    std::string name = std::string("win.") + row.action;
    gtk_application_set_accels_for_action(app, name.c_str(), row.accels.data());
  }
}

// The way back follows the reading direction: Alt+Left from left to right, Alt+Right from right to
// left. Setting one replaces the other, so this can be called again when the direction changes.
// The window must already belong to an application, or nothing is set.
void set_close_detail_accel(NimbetWindow* self) {
  GtkApplication* app = gtk_window_get_application(GTK_WINDOW(self));
  if (!app) return;
  const bool rtl = gtk_widget_get_direction(GTK_WIDGET(self)) == GTK_TEXT_DIR_RTL;
  const char* accels[] = {rtl ? "<Alt>Right" : "<Alt>Left", nullptr};
  gtk_application_set_accels_for_action(app, "win.close-detail", accels);
}

void add_sign_in_escape(NimbetWindow*, GtkWidget* signed_out_page) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  // Local scope limits Escape to the time when the focus is inside the signed-out page, leaving it
  // to other widgets elsewhere.
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_LOCAL);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(controller),
      gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Escape"),
                       gtk_named_action_new("win.cancel-log-in")));
  // The page takes ownership of the controller. The window parameter is not needed because the
  // action is found by name from the page's place in the widget tree.
  gtk_widget_add_controller(signed_out_page, controller);
}

// Expects an empty slot, because the pointer in it is overwritten without being released. The slot
// takes its own reference, which keeps the dialog valid for later calls until "closed" or
// release_dialogs drops it.
void present_in_slot(NimbetWindow* self, AdwDialog** slot, AdwDialog* dialog) {
  *slot = ADW_DIALOG(g_object_ref_sink(dialog));
  glib::WeakRef<NimbetWindow> weak(self);
  glib::connect<AdwDialog>(dialog, "closed", [weak, slot](AdwDialog* closed) {
    auto w = weak.lock();
    // The slot lies inside the window's state, so it may be read only while the window is alive.
    // If it no longer holds this dialog, its reference has already been dropped and must not be
    // dropped again.
    if (!w || *slot != closed) return;
    *slot = nullptr;
    g_object_unref(closed);
  });
  adw_dialog_present(dialog, GTK_WIDGET(self));
}

void release_dialogs(NimbetWindow* self) {
  auto& s = state(self);
  for (AdwDialog** slot : {&s.preferences, &s.about, &s.shortcuts}) {
    // The slot is emptied before the reference is dropped, so a "closed" handler that runs because
    // of it finds nullptr and does not release the dialog a second time.
    if (AdwDialog* d = std::exchange(*slot, nullptr)) g_object_unref(d);
  }
}

// While the dialog is open, its slot is set and the same one is presented again, so there is never
// a second copy.
void present_shortcuts(NimbetWindow* self) {
  auto& s = state(self);
  if (s.shortcuts) {
    adw_dialog_present(s.shortcuts, GTK_WIDGET(self));
    return;
  }
  present_in_slot(self, &s.shortcuts, build_shortcuts_dialog(gtk_window_get_application(GTK_WINDOW(self))));
}

void present_preferences(NimbetWindow* self) {
  auto& s = state(self);
  if (s.preferences) {
    // An open dialog was filled earlier, so its local rows are reloaded before it is brought
    // forward.
    if (s.reload_preferences) s.reload_preferences(s.preferences);
    adw_dialog_present(s.preferences, GTK_WIDGET(self));
    return;
  }
  // Only once the core runs.
  if (!s.port || !s.make_preferences) return;
  // The builder may return null, and then the slot stays empty and the next request tries again.
  if (AdwDialog* dialog = s.make_preferences()) present_in_slot(self, &s.preferences, dialog);
}

void present_about(NimbetWindow* self) {
  auto& s = state(self);
  if (s.about) {
    adw_dialog_present(s.about, GTK_WIDGET(self));
    return;
  }
  // Only EntryAbsent counts as a missing desktop entry; Unknown, the state without a source, is
  // treated as installed. The value is read just for a new dialog, since an open one is presented
  // above as it is.
  const bool desktop_entry = alerting_state(self) != ports::AlertingState::EntryAbsent;
  if (s.make_about) present_in_slot(self, &s.about, s.make_about(desktop_entry));
}

}  // namespace nimbet::ui::window
