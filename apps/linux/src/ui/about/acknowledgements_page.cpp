// The about dialog's acknowledgements: the list of components, filled on first use, and the page of
// one component with its version, links and licence text.
#include <glib/gi18n-lib.h>

#include <string>
#include <vector>

#include "glib/ref.hpp"
#include "i18n.hpp"
#include "ui/about/private.hpp"

namespace nimbet::ui::about {
namespace {

// Builds the acknowledgements widgets from the inventories held in the dialog's state.
// `show_acknowledgements` reads them once and makes a row for each entry; activating a row builds
// that component's page and pushes it onto the navigation view, and link rows on that page hand
// their address to `open_link`. Inventory text is shown literally, never as markup. The
// presentation role used here marks an icon as decoration, so assistive technology does not
// announce it.
GtkWidget* presentation_image(const char* icon_name) {
  return GTK_WIDGET(g_object_new(GTK_TYPE_IMAGE, "icon-name", icon_name, "accessible-role",
                                 GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
}

AdwActionRow* component_row(NimbetAboutDialog* self, const Acknowledgement& entry) {
  auto* row = ADW_ACTION_ROW(adw_action_row_new());
  // Set before the title and subtitle: a name or licence containing "&" or "<" would otherwise be
  // parsed as Pango markup.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), entry.component.name.c_str());
  adw_action_row_set_subtitle(row, entry.license.c_str());
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
  if (entry.component.version) {
    auto* version = gtk_label_new(entry.component.version->c_str());
    gtk_widget_add_css_class(version, "dim-label");
    gtk_widget_add_css_class(version, "numeric");
    adw_action_row_add_suffix(row, version);
  }
  adw_action_row_add_suffix(row, presentation_image("go-next-symbolic"));
  // The entry is copied into the handler because the list it comes from is local to
  // `show_acknowledgements`. The page is built at each activation, so no licence text is laid out
  // until someone opens it.
  glib::connect<AdwActionRow>(row, "activated", self, [entry](NimbetAboutDialog* d, AdwActionRow*) {
    adw_navigation_view_push(children(d).pages, build_licence_page(d, entry));
  });
  return row;
}

// gtk_label_new takes plain text, so characters such as "<" in a licence appear as they are. The
// zero xalign puts the lines at the left edge instead of the centre.
GtkWidget* text_label(const std::string& text, const std::vector<const char*>& classes) {
  auto* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  for (const char* c : classes) gtk_widget_add_css_class(label, c);
  return label;
}

}  // namespace

void show_acknowledgements(NimbetAboutDialog* self) {
  auto& s = state(self);
  auto& c = children(self);
  if (!s.acknowledgements_filled) {
    // Set before reading, and regardless of the result, so later visits neither read the
    // inventories again nor append the rows twice.
    s.acknowledgements_filled = true;
    const auto entries = read_acknowledgements(s.inventories);
    // Exactly one of the list and the empty note is visible, also when no inventory could be read.
    gtk_widget_set_visible(GTK_WIDGET(c.components_empty), entries.empty());
    gtk_widget_set_visible(GTK_WIDGET(c.components), !entries.empty());
    for (const auto& entry : entries) gtk_list_box_append(c.components, GTK_WIDGET(component_row(self, entry)));
  }
  // The tag must match that of a page known to the navigation view.
  adw_navigation_view_push_by_tag(c.pages, "acknowledgements");
}

// Gives a new page that belongs to no view yet; the caller pushes it. `entry` is needed only
// during the call, since the widgets and link handlers keep copies of the text.
AdwNavigationPage* build_licence_page(NimbetAboutDialog* self, const Acknowledgement& entry) {
  const auto& component = entry.component;
  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_margin_top(box, 18);
  gtk_widget_set_margin_bottom(box, 24);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);

  auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  // Records whether any of the three optional rows was added, which decides if the group is shown.
  bool has_rows = false;
  if (component.version) {
    auto* row = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), _("about_licence_version"));
    adw_action_row_set_subtitle(row, component.version->c_str());
    // The version has nothing to open, so the row does not react to a press.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    adw_preferences_group_add(group, GTK_WIDGET(row));
    has_rows = true;
  }
  if (component.repository) {
    adw_preferences_group_add(group,
                              GTK_WIDGET(link_row(self, _("about_licence_repository"), *component.repository)));
    has_rows = true;
  }
  // A homepage equal to the repository is not listed twice. With no repository the two optionals
  // differ, so the homepage still gets its row.
  if (component.homepage && component.homepage != component.repository) {
    adw_preferences_group_add(group, GTK_WIDGET(link_row(self, _("about_licence_homepage"), *component.homepage)));
    has_rows = true;
  }
  // A group without rows would leave an empty gap above the licence.
  gtk_widget_set_visible(GTK_WIDGET(group), has_rows);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(group));
  gtk_box_append(GTK_BOX(box), text_label(entry.name, {"heading"}));
  auto* text = text_label(entry.text, {"caption", "monospace"});
  // Lets the reader select and copy parts of the licence.
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  gtk_box_append(GTK_BOX(box), text);

  auto* clamp = adw_clamp_new();
  // Caps the content at 600 so that lines stay readable in a wide dialog.
  adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 600);
  adw_clamp_set_child(ADW_CLAMP(clamp), box);
  auto* scrolled = gtk_scrolled_window_new();
  // Without horizontal scrolling the content must fit the available width, which makes the labels
  // wrap; only the height scrolls.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), clamp);
  auto* toolbar = adw_toolbar_view_new();
  adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), adw_header_bar_new());
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), scrolled);
  // The component's name becomes the page title, which the header bar displays.
  return adw_navigation_page_new(toolbar, component.name.c_str());
}

AdwActionRow* link_row(NimbetAboutDialog* self, const char* title, const std::string& address) {
  const std::string shortened = shorten_address(address);
  auto* row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  // The isolate pair keeps the address in left-to-right order inside a right-to-left translation.
  const std::string subtitle = std::string(i18n::kLri) + shortened + std::string(i18n::kPdi);
  adw_action_row_set_subtitle(row, subtitle.c_str());
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
  // What is read out carries the address without the isolate characters.
  gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, shortened.c_str(), -1);
  // The handler captures the full address, not the shortened one. It passes no fallback, so a
  // failed launch is logged without an alert.
  glib::connect<AdwActionRow>(row, "activated", self,
                              [address](NimbetAboutDialog* d, AdwActionRow*) { open_link(d, address); });
  return row;
}

}  // namespace nimbet::ui::about
