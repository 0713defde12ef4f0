// The facet pane's class: its template, the folder rows and facet families built from the counts, the
// in-place updates of counts and checks, the clicks, and the folding of families.
#include "ui/facets.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glib/ref.hpp"
#include "i18n.hpp"
#include "ui/class_registration.hpp"
#include "ui/facets/texts.hpp"
#include "ui/priority_look.hpp"

// Implements a widget that draws the core's counts as list rows and turns clicks into FacetChoice
// values. rebuild_facets compares the counts with the records in State: a changed set of folders
// or facets replaces the rows, then a second pass updates the counts and checks that differ. A
// click goes the other way, from the row's index through the records to choose and the stored
// callback. Rows and records must therefore keep the same order. The records hold bare widget
// pointers, so they are replaced along with their rows and cleared in pane_dispose.
struct _NimbetFacetPane {
  AdwBin parent_instance;
};

namespace nimbet::ui::facet_pane {
namespace {

// The rebuilds empty and refill the first two; the empty label is only shown or hidden.
struct Children {
  GtkListBox* folders;
  GtkBox* sections;
  GtkLabel* empty;
};

// One folder row as shown.
struct FolderRecord {
  // Borrowed, like the slot inside it: the list box owns the row, so the record must go when the
  // row does.
  GtkListBoxRow* row;
  AdwBin* slot;
  std::optional<std::int64_t> count;  // none before the first update
  std::optional<bool> selected;
  InboxFolder folder;
};

// One facet row as shown.
struct EntryRecord {
  // A copy of the core's facet, used both to detect a changed structure and as the value a click
  // reports.
  SidebarFacet facet;
  GtkListBoxRow* row;
  AdwBin* slot;
  std::optional<std::int64_t> count;
  // None before the first update, so it differs from true and from false and the first pass always
  // fills the row.
  std::optional<bool> selected;
};

// One family as shown: its rows, its header with the arrow, and the revealer around its list.
struct SectionRecord {
  std::vector<EntryRecord> entries;
  GtkButton* header;
  GtkImage* arrow;
  GtkRevealer* revealer;
  FacetSectionKind kind;
};

// Both record vectors follow the order of the widgets. The folded families are stored by kind
// rather than position, which lets the folding outlast the records of the sections.
struct State {
  std::vector<FolderRecord> folders;
  std::vector<SectionRecord> sections;
  std::vector<FacetSectionKind> collapsed;
  ChoiceCallback on_choice;
};

using Private = PrivateData<Children, State>;

// Shared by all instances; constructed and dispose chain up through its parent_class.
ClassRecord record;

const ChildBinding kChildren[] = {
    NIMBET_CHILD(Children, folders, gtk_list_box_get_type),
    NIMBET_CHILD(Children, sections, gtk_box_get_type),
    NIMBET_CHILD(Children, empty, gtk_label_get_type),
};

Private& private_of(NimbetFacetPane* self) { return *ui::private_of<Private>(record, self); }
Children& children(NimbetFacetPane* self) { return private_of(self).children; }
State& state(NimbetFacetPane* self) { return private_of(self).state(); }

// Hands the choice on after every borrow of the records has ended.
void choose(NimbetFacetPane* self, FacetChoice choice) {
  // The copy keeps the function alive while it runs, even if the window's reaction disposes the
  // pane and clears the stored one.
  auto callback = state(self).on_choice;
  if (callback) callback(std::move(choice));
}

// For decorative images: the row or button around them carries the meaning for assistive
// technology. The role goes in at construction because GTK does not let it change once set.
GtkWidget* presentation_image(const char* icon) {
  return GTK_WIDGET(g_object_new(GTK_TYPE_IMAGE, "icon-name", icon, "accessible-role",
                                 GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
}

GtkWidget* count_label(std::int64_t count) {
  GtkWidget* label = gtk_label_new(count_text(count).c_str());
  gtk_widget_add_css_class(label, "caption");
  gtk_widget_add_css_class(label, "dim-label");
  gtk_widget_add_css_class(label, "numeric");
  return label;
}

struct BuiltRow {
  GtkListBoxRow* row;
  AdwBin* slot;
};

// A row of the pane: the leading widget (when given), the title and the count slot.
BuiltRow facet_row(const std::string& title, const std::string& accessible_label, GtkWidget* leading) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  gtk_widget_set_margin_top(box, 8);
  gtk_widget_set_margin_bottom(box, 8);
  if (leading) gtk_box_append(GTK_BOX(box), leading);
  GtkWidget* label = gtk_label_new(title.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // The expanding title pushes the slot to the row's far end, and a long title is cut with an
  // ellipsis instead of widening the pane.
  gtk_widget_set_hexpand(label, TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_box_append(GTK_BOX(box), label);
  // The slot has to stay the last child of the box, as count_widget looks for it there. It starts
  // empty and is filled by the rebuild functions.
  GtkWidget* slot = adw_bin_new();
  gtk_box_append(GTK_BOX(box), slot);
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
  // Sets the row's spoken name explicitly, so it can differ from the visible title; -1 ends the
  // argument list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL, accessible_label.c_str(),
                                 -1);
  return {GTK_LIST_BOX_ROW(row), ADW_BIN(slot)};
}

BuiltRow folder_row_for(InboxFolder folder) {
  const bool unread = folder == InboxFolder::Unread;
  const std::string title = unread ? _("sidebar_folder_unread") : _("sidebar_folder_inbox");
  return facet_row(title, title, presentation_image(unread ? "bell-symbolic" : "inbox-symbolic"));
}

// An application row has no leading widget. A priority row puts its glyph in front and joins the
// size group, so titles start at the same x although the glyphs differ in width.
BuiltRow facet_entry_row(const SidebarFacet& facet, GtkSizeGroup* glyphs) {
  if (const auto* name = std::get_if<std::string>(&facet.value)) {
    // The visible title carries direction isolates; the accessible label is the same name without
    // them.
    const auto [shown, label] = application_title(*name);
    return facet_row(shown, label, nullptr);
  }
  const auto look = priority_look(std::get<Priority>(facet.value));
  const std::string glyph_text(look.glyph);
  GtkWidget* glyph = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "label", glyph_text.c_str(), "xalign", 0.5f,
                                             "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  gtk_widget_add_css_class(glyph, "nimbet-priority-mark");
  gtk_widget_add_css_class(glyph, std::string(look.style).c_str());
  if (glyphs) gtk_size_group_add_widget(glyphs, glyph);
  const std::string title = _(std::string(look.key).c_str());
  return facet_row(title, title, glyph);
}

// Finds the family by kind, then the entry by row index; an index outside the entries reports
// nothing.
void on_entry_activated(NimbetFacetPane* self, FacetSectionKind kind, int index) {
  std::optional<SidebarFacet> facet;
  for (const auto& section : state(self).sections) {
    if (section.kind != kind) continue;
    if (index >= 0 && static_cast<std::size_t>(index) < section.entries.size()) {
      // Copied out because the callback may rebuild the pane, which would destroy the entry while
      // it is still in use.
      facet = section.entries[index].facet;
    }
  }
  if (facet) choose(self, FacetChoice::facet(std::move(*facet)));
}

// One family: the flat header button with its title and arrow, and the revealer around its rows.
SectionRecord facet_section(NimbetFacetPane* self, const FacetSection& family) {
  const bool applications = family.kind == FacetSectionKind::Applications;
  GtkWidget* title =
      gtk_label_new(applications ? _("sidebar_section_applications") : _("sidebar_section_priorities"));
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_widget_set_hexpand(title, TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
  gtk_widget_add_css_class(title, "heading");
  gtk_widget_add_css_class(title, "dim-label");
  GtkWidget* arrow = presentation_image("pan-down-symbolic");
  gtk_widget_add_css_class(arrow, "dim-label");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_append(GTK_BOX(box), title);
  gtk_box_append(GTK_BOX(box), arrow);

  GtkWidget* header = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(header), box);
  gtk_widget_set_margin_start(header, 25);
  gtk_widget_set_margin_end(header, 25);
  gtk_widget_set_margin_top(header, 18);
  gtk_widget_set_margin_bottom(header, 4);
  gtk_widget_add_css_class(header, "flat");
  gtk_widget_add_css_class(header, "nimbet-facet-heading");
  // The handlers below outlive this call, so they capture the kind by value and not the family
  // reference.
  const FacetSectionKind kind = family.kind;
  glib::connect<GtkButton>(GTK_BUTTON(header), "clicked", self,
                           [kind](NimbetFacetPane* pane, GtkButton*) { toggle_section(pane, kind); });

  GtkWidget* list = gtk_list_box_new();
  // Chosen facets are marked by the check image and the CHECKED state, not by a list selection, so
  // several rows can be marked at once.
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  // Tab leaves the list after the focused row; the arrow keys move between rows.
  gtk_list_box_set_tab_behavior(GTK_LIST_BOX(list), GTK_LIST_TAB_ITEM);
  gtk_widget_add_css_class(list, "navigation-sidebar");
  GtkWidget* revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  gtk_revealer_set_child(GTK_REVEALER(revealer), list);
  // A new family starts open; apply_collapsed folds it afterwards if its kind is in the collapsed
  // list.
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), TRUE);

  const bool has_priority = std::ranges::any_of(
      family.rows, [](const FacetRow& r) { return std::holds_alternative<Priority>(r.facet.value); });
  // This reference may end with the function, since each widget in a size group holds a reference
  // to the group. Families without priorities get none, and facet_entry_row accepts null.
  auto glyphs = has_priority ? glib::Ref<GtkSizeGroup>::adopt(gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL))
                             : glib::Ref<GtkSizeGroup>();

  SectionRecord section{{}, GTK_BUTTON(header), GTK_IMAGE(arrow), GTK_REVEALER(revealer), family.kind};
  for (const auto& entry : family.rows) {
    auto built = facet_entry_row(entry.facet, glyphs.get());
    gtk_list_box_append(GTK_LIST_BOX(list), GTK_WIDGET(built.row));
    // Leaving count and check unset makes the update pass in rebuild_families treat the new row as
    // changed and fill its slot.
    section.entries.push_back(EntryRecord{entry.facet, built.row, built.slot, std::nullopt, std::nullopt});
  }

  glib::connect<GtkListBox, GtkListBoxRow*>(
      GTK_LIST_BOX(list), "row-activated", self,
      [kind](NimbetFacetPane* pane, GtkListBox*, GtkListBoxRow* row) {
        on_entry_activated(pane, kind, gtk_list_box_row_get_index(row));
      });
  // The list activates a row on a single press only: each further press of a fast multiple click
  // counts as one more choice.
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  // The gesture belongs to the list, so a strong reference in its handler would form a cycle and
  // keep the list alive.
  glib::WeakRef<GtkListBox> weak_list(GTK_LIST_BOX(list));
  glib::connect<GtkGestureClick, int, double, double>(
      GTK_GESTURE_CLICK(click), "released", self,
      [kind, weak_list](NimbetFacetPane* pane, GtkGestureClick*, int n_press, double, double y) {
        // The first press already arrived through row-activated. A triple click thus gives three
        // choices: one from that signal and two from here, with n_press 2 and 3.
        if (n_press < 2) return;
        auto list = weak_list.lock();
        if (!list) return;
        GtkListBoxRow* row = gtk_list_box_get_row_at_y(list.get(), static_cast<int>(y));
        // The space below the last row yields no row and is ignored.
        if (row) on_entry_activated(pane, kind, gtk_list_box_row_get_index(row));
      });
  // The list takes ownership of the gesture, so there is no unref here.
  gtk_widget_add_controller(list, GTK_EVENT_CONTROLLER(click));
  return section;
}

// Compares kinds and facets in order and ignores counts and checks. The same facets in a different
// order count as a new structure, because the update pass pairs entries by index.
bool same_structure(const std::vector<SectionRecord>& shown, const std::vector<FacetSection>& sections) {
  if (shown.size() != sections.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].kind != sections[i].kind || shown[i].entries.size() != sections[i].rows.size()) return false;
    for (std::size_t j = 0; j < shown[i].entries.size(); ++j) {
      if (!(shown[i].entries[j].facet == sections[i].rows[j].facet)) return false;
    }
  }
  return true;
}

// Derives the revealer, the arrow and the EXPANDED state from the collapsed list, so the three
// cannot disagree. It may run at any time, since it sets the full state of each family and not
// just a change.
void apply_collapsed(NimbetFacetPane* self) {
  const auto& s = state(self);
  for (const auto& section : s.sections) {
    const bool folded = std::ranges::find(s.collapsed, section.kind) != s.collapsed.end();
    gtk_revealer_set_reveal_child(section.revealer, !folded);
    gtk_image_set_from_icon_name(section.arrow, folded ? "pan-end-symbolic" : "pan-down-symbolic");
    gtk_accessible_update_state(GTK_ACCESSIBLE(section.header), GTK_ACCESSIBLE_STATE_EXPANDED, !folded, -1);
  }
}

void rebuild_folders(NimbetFacetPane* self, const FacetCounts& facets) {
  auto& c = children(self);
  auto& s = state(self);
  // The sizes are compared first and the loop stops at the first mismatch, so neither vector is
  // read past its end.
  bool same = s.folders.size() == facets.folders.size();
  for (std::size_t i = 0; same && i < s.folders.size(); ++i) {
    same = s.folders[i].folder == facets.folders[i].folder;
  }
  if (!same) {
    // Rows and records are dropped together; a record left behind would point to a removed row.
    gtk_list_box_remove_all(c.folders);
    s.folders.clear();
    for (const auto& folder : facets.folders) {
      auto built = folder_row_for(folder.folder);
      gtk_list_box_append(c.folders, GTK_WIDGET(built.row));
      s.folders.push_back(FolderRecord{built.row, built.slot, std::nullopt, std::nullopt, folder.folder});
    }
  }
  GtkListBoxRow* selected = nullptr;
  for (std::size_t i = 0; i < s.folders.size(); ++i) {
    auto& shown = s.folders[i];
    const auto& folder = facets.folders[i];
    if (shown.count != folder.count || shown.selected != folder.selected) {
      // A folder with count 3 shows "3", while a count of 0 empties the slot.
      adw_bin_set_child(shown.slot, folder.count >= 1 ? count_label(folder.count) : nullptr);
      shown.count = folder.count;
      shown.selected = folder.selected;
    }
    if (folder.selected) selected = shown.row;
  }
  // Selecting from code emits row-selected and not row-activated, so a rebuild does not come back
  // as a user's choice. If no folder is marked selected, the list's selection stays as it was.
  if (selected) gtk_list_box_select_row(c.folders, selected);
}

void rebuild_families(NimbetFacetPane* self, const FacetCounts& facets) {
  auto& c = children(self);
  auto& s = state(self);
  if (!same_structure(s.sections, facets.sections)) {
    // Each family contributed two children, a header and a revealer, so the loop runs until the
    // box is empty instead of counting families.
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(c.sections))) {
      gtk_box_remove(c.sections, child);
    }
    std::vector<SectionRecord> built;
    for (const auto& family : facets.sections) {
      auto section = facet_section(self, family);
      gtk_box_append(c.sections, GTK_WIDGET(section.header));
      gtk_box_append(c.sections, GTK_WIDGET(section.revealer));
      built.push_back(std::move(section));
    }
    s.sections = std::move(built);
    // Needed after each rebuild: the new revealers are open, and only this call brings back the
    // families the user folded.
    apply_collapsed(self);
  }
  // From here on the records match the counts one to one, either because the structure was the
  // same or because it was just rebuilt. That makes the shared indices i and j valid.
  for (std::size_t i = 0; i < s.sections.size(); ++i) {
    for (std::size_t j = 0; j < s.sections[i].entries.size(); ++j) {
      auto& shown = s.sections[i].entries[j];
      const auto& entry = facets.sections[i].rows[j];
      if (shown.count == entry.count && shown.selected == entry.selected) continue;
      // The check takes the place of the count: an entry with count 4 shows "4", then the image
      // once selected, and "4" again when deselected. Unlike for folders, a count of 0 is shown.
      adw_bin_set_child(shown.slot, entry.selected ? presentation_image("object-select-symbolic")
                                                   : count_label(entry.count));
      const auto checked = entry.selected ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE;
      gtk_accessible_update_state(GTK_ACCESSIBLE(shown.row), GTK_ACCESSIBLE_STATE_CHECKED, checked, -1);
      shown.count = entry.count;
      shown.selected = entry.selected;
    }
  }
  gtk_widget_set_visible(GTK_WIDGET(c.empty), facets.sections.empty());
}

void on_folder_activated(NimbetFacetPane* self, int index) {
  const auto& folders = state(self).folders;
  if (index < 0 || static_cast<std::size_t>(index) >= folders.size()) return;
  // The choice holds its own copy of the folder, so nothing refers to the records when the
  // callback starts a rebuild.
  choose(self, FacetChoice::folder(folders[index].folder));
}

void pane_constructed(GObject* object) {
  // The parent's handler runs first, as GObject expects.
  G_OBJECT_CLASS(record.parent_class)->constructed(object);
  auto* self = NIMBET_FACET_PANE(object);
  // As in the families' lists: Tab leaves the folders, the arrow keys move between them.
  gtk_list_box_set_tab_behavior(children(self).folders, GTK_LIST_TAB_ITEM);
  glib::connect<GtkListBox, GtkListBoxRow*>(children(self).folders, "row-activated", self,
                                            [](NimbetFacetPane* pane, GtkListBox*, GtkListBoxRow* row) {
                                              on_folder_activated(pane, gtk_list_box_row_get_index(row));
                                            });
}

// GObject may run dispose more than once; clearing emptied records again does no harm.
void pane_dispose(GObject* object) {
  auto* self = NIMBET_FACET_PANE(object);
  // The rows go with the template; their records must not outlive them.
  state(self).folders.clear();
  state(self).sections.clear();
  // Releases whatever the callback captured, and choose does nothing from then on.
  state(self).on_choice = nullptr;
  gtk_widget_dispose_template(GTK_WIDGET(self), NIMBET_TYPE_FACET_PANE);
  G_OBJECT_CLASS(record.parent_class)->dispose(object);
}

void pane_finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = pane_constructed;
  object_class->dispose = pane_dispose;
  object_class->finalize = pane_finalize;
  bind_template(record, klass, "/com/nimbetapp/Nimbet/facets.ui", kChildren, offsetof(Private, children));
}

void instance_init(GTypeInstance* instance, gpointer) {
  construct_state<Children, State>(record, instance);
  init_template(record, GTK_WIDGET(instance), kChildren, offsetof(Private, children));
}

}  // namespace

void rebuild_facets(NimbetFacetPane* self, const FacetCounts& facets) {
  rebuild_folders(self, facets);
  rebuild_families(self, facets);
}

void connect_choice(NimbetFacetPane* self, ChoiceCallback callback) {
  auto& s = state(self);
  // Only a callable function occupies the place: an empty one tests false, so a later call can
  // still set it.
  if (!s.on_choice) s.on_choice = std::move(callback);
}

// The kind need not be on show. It is remembered either way, and a family of that kind is built
// folded when it next appears; toggling twice restores the first state.
void toggle_section(NimbetFacetPane* self, FacetSectionKind kind) {
  auto& collapsed = state(self).collapsed;
  if (auto it = std::ranges::find(collapsed, kind); it != collapsed.end()) {
    collapsed.erase(it);
  } else {
    collapsed.push_back(kind);
  }
  apply_collapsed(self);
}

GtkListBox* folders(NimbetFacetPane* self) { return children(self).folders; }
GtkLabel* empty_label(NimbetFacetPane* self) { return children(self).empty; }

GtkListBoxRow* folder_row(NimbetFacetPane* self, std::size_t index) {
  const auto& f = state(self).folders;
  return index < f.size() ? f[index].row : nullptr;
}

std::size_t section_count(NimbetFacetPane* self) { return state(self).sections.size(); }

GtkButton* section_header(NimbetFacetPane* self, std::size_t section) {
  const auto& s = state(self).sections;
  return section < s.size() ? s[section].header : nullptr;
}

GtkRevealer* section_revealer(NimbetFacetPane* self, std::size_t section) {
  const auto& s = state(self).sections;
  return section < s.size() ? s[section].revealer : nullptr;
}

GtkImage* section_arrow(NimbetFacetPane* self, std::size_t section) {
  const auto& s = state(self).sections;
  return section < s.size() ? s[section].arrow : nullptr;
}

GtkListBoxRow* entry_row(NimbetFacetPane* self, std::size_t section, std::size_t entry) {
  const auto& s = state(self).sections;
  if (section >= s.size() || entry >= s[section].entries.size()) return nullptr;
  return s[section].entries[entry].row;
}

// Depends on the layout made by facet_row, where the slot comes last. A folder row with count 0
// gives null because its slot is empty.
GtkWidget* count_widget(GtkListBoxRow* row) {
  GtkWidget* box = gtk_list_box_row_get_child(row);
  GtkWidget* slot = box ? gtk_widget_get_last_child(box) : nullptr;
  return slot && ADW_IS_BIN(slot) ? adw_bin_get_child(ADW_BIN(slot)) : nullptr;
}

}  // namespace nimbet::ui::facet_pane

GType nimbet_facet_pane_get_type() {
  using namespace nimbet::ui;
  using facet_pane::Children;
  using facet_pane::State;
  // The static runs the registration once, even with concurrent first calls; GObject refuses a
  // second type of the same name.
  static const GType type = register_class(
      facet_pane::record,
      class_spec<Children, State>(ADW_TYPE_BIN, "NimbetFacetPane", sizeof(AdwBinClass),
                                  facet_pane::class_init, sizeof(NimbetFacetPane), facet_pane::instance_init));
  return type;
}
