// The inbox row's class: its widget tree, the bind and the density table.
#include "ui/inbox/row.hpp"

#include <optional>
#include <string>

#include "i18n.hpp"
#include "ui/class_registration.hpp"

// GObject casts rely on the parent instance coming first. The row's own data is not here but in
// the private `State`, reached through `state()`.
struct _NimbetInboxRow {
  GtkBox parent_instance;
};

namespace {

using namespace nimbet::ui;
using nimbet::ui::inbox_row::RowWidgets;

// Empty, because the child widgets are kept in `State::parts`.
struct Children {};
struct State {
  // Empty from construction until `create` has built the widgets.
  std::optional<RowWidgets> parts;
  // The id of the record bound last, 0 before the first bind. `apply_mark` looks the row up in the
  // selection by it.
  std::int64_t id = 0;
};

// Shared by the registration, the class and instance set-up, `state()` and `finalize`, so all of
// them must use this one record.
ClassRecord record;

State& state(NimbetInboxRow* self) { return private_of<PrivateData<Children, State>>(record, self)->state(); }

// One row of the density table.
struct Density {
  int margin;           // column margin-top and margin-bottom
  int spacing;          // column spacing
  int title_lines;      // -1: unlimited
  int application_lines;
  // The dot is a child of the row and not of the column, so the column's margin does not move it
  // and it needs its own.
  int dot_margin_top;
};

// The values are positional, in the order of `Density`'s fields. Large text lifts the title's
// limit in both layouts, but only the compact one gives the application a second line, since its
// label also carries the description there.
Density density(bool compact, bool large) {
  if (compact) return {3, 0, large ? -1 : 1, large ? 2 : 1, 9};
  return {6, 2, large ? -1 : 2, 1, 12};
}

GtkWidget* label_with_role(GtkAccessibleRole role) {
  // GTK does not let the accessible role change once it is set, so it is passed at construction,
  // which `gtk_label_new` cannot do.
  return GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "accessible-role", role, nullptr));
}

GtkWidget* box(GtkOrientation orientation, int spacing) { return gtk_box_new(orientation, spacing); }

// A label of the meta line: start-aligned, ellipsized, caption-sized and dimmed.
GtkLabel* meta_clause_label(GtkAccessibleRole role) {
  GtkWidget* label = label_with_role(role);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // Besides cutting long text, this lets the label shrink below its natural width.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_valign(label, GTK_ALIGN_BASELINE_CENTER);
  gtk_widget_add_css_class(label, "caption");
  gtk_widget_add_css_class(label, "dim-label");
  return GTK_LABEL(label);
}

// The arrow of a raised priority: an image to assistive technologies, labelled with the priority.
GtkWidget* priority_mark_slot(GtkLabel** glyph) {
  GtkWidget* slot = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL,
      "spacing", 1,
                                            "accessible-role", GTK_ACCESSIBLE_ROLE_IMG, nullptr));
  gtk_widget_set_valign(slot, GTK_ALIGN_BASELINE_CENTER);
  // Keeps the arrow character itself from being read out. The slot around it carries the name,
  // which `bind` sets.
  GtkWidget* label = label_with_role(GTK_ACCESSIBLE_ROLE_PRESENTATION);
  gtk_widget_set_valign(label, GTK_ALIGN_BASELINE_CENTER);
  gtk_widget_add_css_class(label, "nimbet-priority-mark");
  // The slot owns the label from here on; the pointer handed out through `glyph` is borrowed.
  gtk_box_append(GTK_BOX(slot), label);
  *glyph = GTK_LABEL(label);
  return slot;
}

std::string separator_text() {
  std::string separator = nimbet::i18n::list_separator();
  // The strip works in place and ends the text with an earlier NUL, while `separator` keeps its
  // old size. The result is therefore built anew from the C string. The boxes' spacing replaces
  // the stripped spaces.
  return std::string(g_strstrip(separator.data()));
}

void set_lines(GtkLabel* label, int lines) {
  // A count of 1 means no wrapping at all; 2 wraps up to two lines, and -1 wraps without a limit.
  gtk_label_set_wrap(label, lines != 1);
  gtk_label_set_lines(label, lines);
}

void set_class(GtkWidget* widget, const char* name, bool on) {
  // Rows are bound again and again, and often the class is already right; returning here avoids a
  // needless restyle.
  if (gtk_widget_has_css_class(widget, name) == on) return;
  if (on) gtk_widget_add_css_class(widget, name);
  else gtk_widget_remove_css_class(widget, name);
}

// Wraps the text in a Unicode bidi isolate so that its direction cannot reorder what surrounds it.
// The default opener takes the direction from the text's first strong character; `bind` passes the
// left-to-right one for hosts.
std::string isolated(std::string_view text, std::string_view open = nimbet::i18n::kFsi) {
  std::string out(open);
  out += text;
  out += nimbet::i18n::kPdi;
  return out;
}

// Builds the fixed tree once: rail, dot and column side by side, with the header, the description
// and the meta line inside the column. The parents own the widgets, and `RowWidgets` only borrows
// them, so its pointers are good for as long as the row keeps its tree. Later changes go through
// `bind`, which sets texts, classes and visibility but adds no widgets.
RowWidgets build(NimbetInboxRow* self) {
  RowWidgets p{};
  GtkWidget* row = GTK_WIDGET(self);

  p.rail = box(GTK_ORIENTATION_HORIZONTAL, 0);
  // Three pixels wide with no height asked for: the default fill alignment stretches the rail over
  // the row's height.
  gtk_widget_set_size_request(p.rail, 3, -1);
  gtk_box_append(GTK_BOX(row), p.rail);

  p.dot = box(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(p.dot, 8, 8);
  // Without this the dot would stretch to the row's height. `bind` sets its distance from the top.
  gtk_widget_set_valign(p.dot, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(row), p.dot);

  p.column = GTK_BOX(box(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_set_hexpand(GTK_WIDGET(p.column), TRUE);
  gtk_widget_set_margin_end(GTK_WIDGET(p.column), 6);
  gtk_box_append(GTK_BOX(row), GTK_WIDGET(p.column));

  p.header = GTK_BOX(box(GTK_ORIENTATION_HORIZONTAL, 8));
  gtk_box_append(p.column, GTK_WIDGET(p.header));

  // Mark and title share a box of their own, so they stay side by side when `bind` turns the
  // header vertical for large text.
  GtkWidget* title_line = box(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_hexpand(title_line, TRUE);
  gtk_box_append(p.header, title_line);
  // The mark exists twice, here for the compact layout and in the meta line for the other. `bind`
  // fills both and shows at most one.
  p.title_mark_box = priority_mark_slot(&p.title_glyph);
  gtk_box_append(GTK_BOX(title_line), p.title_mark_box);
  p.event = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_xalign(p.event, 0);
  gtk_label_set_ellipsize(p.event, PANGO_ELLIPSIZE_END);
  gtk_widget_set_hexpand(GTK_WIDGET(p.event), TRUE);
  // A word too long for the line is broken inside instead of widening the row.
  gtk_label_set_wrap_mode(p.event, PANGO_WRAP_WORD_CHAR);
  gtk_widget_set_valign(GTK_WIDGET(p.event), GTK_ALIGN_BASELINE_CENTER);
  gtk_widget_add_css_class(GTK_WIDGET(p.event), "heading");
  gtk_box_append(GTK_BOX(title_line), GTK_WIDGET(p.event));

  // The time keeps its natural width (a cut date reads nothing); the title yields instead.
  p.time = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_xalign(p.time, 1);
  // Keeps the time at the first line when the title wraps.
  gtk_widget_set_valign(GTK_WIDGET(p.time), GTK_ALIGN_START);
  gtk_widget_add_css_class(GTK_WIDGET(p.time), "caption");
  gtk_widget_add_css_class(GTK_WIDGET(p.time), "dim-label");
  gtk_box_append(p.header, GTK_WIDGET(p.time));

  p.description = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_xalign(p.description, 0);
  gtk_label_set_ellipsize(p.description, PANGO_ELLIPSIZE_END);
  gtk_label_set_wrap(p.description, TRUE);
  gtk_label_set_wrap_mode(p.description, PANGO_WRAP_WORD_CHAR);
  gtk_widget_add_css_class(GTK_WIDGET(p.description), "body");
  gtk_widget_add_css_class(GTK_WIDGET(p.description), "dim-label");
  gtk_box_append(p.column, GTK_WIDGET(p.description));

  p.wrap = ADW_WRAP_BOX(adw_wrap_box_new());
  adw_wrap_box_set_child_spacing(p.wrap, 3);
  adw_wrap_box_set_line_spacing(p.wrap, 2);
  const std::string separator = separator_text();

  // The wrap box moves whole children to the next line. Grouping each separator with the clause
  // before it keeps a line from starting with a separator.
  GtkWidget* application_group = box(GTK_ORIENTATION_HORIZONTAL, 6);
  p.application = meta_clause_label(GTK_ACCESSIBLE_ROLE_LABEL);
  p.first_separator = meta_clause_label(GTK_ACCESSIBLE_ROLE_PRESENTATION);
  gtk_label_set_text(p.first_separator, separator.c_str());
  gtk_box_append(GTK_BOX(application_group), GTK_WIDGET(p.application));
  gtk_box_append(GTK_BOX(application_group), GTK_WIDGET(p.first_separator));
  adw_wrap_box_append(p.wrap, application_group);

  p.mark_group = box(GTK_ORIENTATION_HORIZONTAL, 6);
  p.meta_mark_box = priority_mark_slot(&p.meta_glyph);
  p.priority = meta_clause_label(GTK_ACCESSIBLE_ROLE_PRESENTATION);
  // The priority's name sits inside the image slot, so arrow and word count as one image, named by
  // the slot's label.
  gtk_box_append(GTK_BOX(p.meta_mark_box), GTK_WIDGET(p.priority));
  p.second_separator = meta_clause_label(GTK_ACCESSIBLE_ROLE_PRESENTATION);
  gtk_label_set_text(p.second_separator, separator.c_str());
  gtk_box_append(GTK_BOX(p.mark_group), p.meta_mark_box);
  gtk_box_append(GTK_BOX(p.mark_group), GTK_WIDGET(p.second_separator));
  adw_wrap_box_append(p.wrap, p.mark_group);

  p.host_group = box(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_widget_set_margin_start(p.host_group, 3);
  GtkWidget* icon = GTK_WIDGET(g_object_new(GTK_TYPE_IMAGE, "icon-name", "adw-external-link-symbolic",
                                            "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  gtk_widget_set_valign(icon, GTK_ALIGN_BASELINE_CENTER);
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 12);
  gtk_widget_add_css_class(icon, "dim-label");
  p.host = meta_clause_label(GTK_ACCESSIBLE_ROLE_PRESENTATION);
  gtk_box_append(GTK_BOX(p.host_group), icon);
  gtk_box_append(GTK_BOX(p.host_group), GTK_WIDGET(p.host));
  adw_wrap_box_append(p.wrap, p.host_group);

  p.meta_line = nimbet::ui::meta_line::create(p.wrap, GTK_WIDGET(p.host), GTK_WIDGET(p.priority));
  gtk_box_append(p.column, GTK_WIDGET(p.meta_line));
  return p;
}

void finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

// Only the empty state is made here. A row made by `g_object_new` alone has no widgets, and
// `parts` aborts on it; rows have to come from `create`.
void instance_init(GTypeInstance* instance, gpointer) { construct_state<Children, State>(record, instance); }

}  // namespace

GType nimbet_inbox_row_get_type() {
  // A type name can be registered only once per process; the static runs the registration on the
  // first call and keeps the result.
  static const GType type = register_class(
      record, class_spec<Children, State>(GTK_TYPE_BOX, "NimbetInboxRow", sizeof(NimbetInboxRowClass),
          class_init,
                                          sizeof(NimbetInboxRow), instance_init));
  return type;
}

namespace nimbet::ui::inbox_row {

// The new row has a floating reference, as any new widget does, which the container it is added to
// takes over.
NimbetInboxRow* create() {
  auto* self = NIMBET_INBOX_ROW(g_object_new(NIMBET_TYPE_INBOX_ROW, "orientation",
      GTK_ORIENTATION_HORIZONTAL, nullptr));
  auto& s = state(self);
  // `g_error` ends the program. A second build would append a second tree to the same row.
  if (s.parts) g_error("a fresh row has no parts yet");
  s.parts = build(self);
  return self;
}

const RowWidgets& parts(NimbetInboxRow* self) {
  auto& s = state(self);
  if (!s.parts) g_error("built with the row");
  return *s.parts;
}

std::int64_t id(NimbetInboxRow* self) { return state(self).id; }

// A row is reused for other records and layouts, so every visibility and class is set for both
// outcomes; skipping one would leave the previous record's look. Hidden labels may keep old text.
// The order matters in two places: the separators read the visibility of the mark set before them,
// and `apply_mark` needs the new id.
void bind(NimbetInboxRow* self, const Rendered& r, bool compact, const RowMarks& marks, double text_scale) {
  const RowWidgets& p = parts(self);
  const bool large = text_scale >= kLargeText;
  const bool rich = !compact;
  const Density d = density(compact, large);

  // The id.
  state(self).id = r.id;

  // The event, as the row's title.
  gtk_label_set_text(p.event, isolated(r.event).c_str());
  set_lines(p.event, d.title_lines);

  // Time, beside the title or under it.
  gtk_label_set_text(p.time, r.time.c_str());
  gtk_orientable_set_orientation(GTK_ORIENTABLE(p.header),
      large ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
  gtk_box_set_spacing(p.header, large ? 2 : 8);
  // Under the title the time starts at the same edge as the title; beside it, it ends at the row's
  // far edge.
  gtk_label_set_xalign(p.time, large ? 0 : 1);

  // Column.
  gtk_box_set_spacing(p.column, d.spacing);
  gtk_widget_set_margin_top(GTK_WIDGET(p.column), d.margin);
  gtk_widget_set_margin_bottom(GTK_WIDGET(p.column), d.margin);
  gtk_widget_set_margin_start(GTK_WIDGET(p.column), 12);

  // Application and description.
  if (compact) {
    // The text opens with a direction mark, so the line follows the interface's direction and not
    // that of the first name in it: a Hebrew application name in an English interface still starts
    // at the left.
    const bool rtl = gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL;
    std::string text(rtl ? i18n::kRlm : i18n::kLrm);
    text += r.compact_meta;
    gtk_label_set_text(p.application, text.c_str());
    // `compact_meta` already holds the description.
    gtk_widget_set_visible(GTK_WIDGET(p.description), FALSE);
  } else {
    set_lines(p.description, 2);
    gtk_label_set_text(p.application, i18n::isolate(r.application).c_str());
    // The temporary string lives until the call returns, and the label keeps a copy of its own.
    gtk_label_set_text(p.description, r.description ? isolated(*r.description).c_str() : "");
    gtk_widget_set_visible(GTK_WIDGET(p.description), r.description.has_value());
  }
  set_lines(p.application, d.application_lines);

  // Unread markers.
  gtk_widget_set_margin_top(p.dot, d.dot_margin_top);
  // Which marker is visible depends on the layout alone. A read row keeps the uncoloured marker's
  // space, so its text does not shift when the unread state changes.
  gtk_widget_set_visible(p.rail, compact);
  gtk_widget_set_visible(p.dot, rich);

  // Their colour.
  set_class(p.rail, "nimbet-unread-rail", r.unread);
  set_class(p.dot, "nimbet-unread-dot", r.unread);

  // Priority. Only the classes that differ change: each change restyles the label.
  const std::string_view style = r.mark ? r.mark->style : std::string_view();
  for (GtkWidget* w : {GTK_WIDGET(p.meta_glyph), GTK_WIDGET(p.title_glyph), GTK_WIDGET(p.priority)}) {
    set_class(w, "warning", style == "warning");
    set_class(w, "error", style == "error");
  }
  // Dimming would weaken the warning or error colour, so it is on only without a mark.
  set_class(GTK_WIDGET(p.priority), "dim-label", !r.mark);
  if (r.mark) {
    // The glyph is a view, and GTK wants a text that ends in a NUL.
    const std::string glyph(r.mark->glyph);
    const std::pair<GtkLabel*, GtkWidget*> marks[] = {{p.meta_glyph, p.meta_mark_box},
                                                      {p.title_glyph, p.title_mark_box}};
    for (auto [label, mark_box] : marks) {
      gtk_label_set_text(label, glyph.c_str());
      gtk_accessible_update_property(GTK_ACCESSIBLE(mark_box), GTK_ACCESSIBLE_PROPERTY_LABEL,
          r.priority.c_str(), -1);
    }
    gtk_label_set_text(p.priority, r.priority.c_str());
    gtk_widget_set_visible(p.mark_group, rich);
    gtk_widget_set_visible(p.title_mark_box, compact);
  } else {
    gtk_widget_set_visible(p.mark_group, FALSE);
    gtk_widget_set_visible(p.title_mark_box, FALSE);
  }

  // Host.
  const bool host_shown = rich && r.host.has_value();
  gtk_widget_set_visible(p.host_group, host_shown);
  if (host_shown) gtk_label_set_text(p.host, isolated(*r.host, i18n::kLri).c_str());

  // Separators.
  const bool mark_shown = gtk_widget_get_visible(p.mark_group);
  // With only a mark or only a host, the first separator shows and the second does not; with both,
  // both show; with neither, as always in the compact layout, the application stands alone.
  gtk_widget_set_visible(GTK_WIDGET(p.first_separator), mark_shown || host_shown);
  gtk_widget_set_visible(GTK_WIDGET(p.second_separator), mark_shown && host_shown);

  // Meta line.
  meta_line::prepare(p.meta_line, rich, large);

  // What assistive technologies read.
  gtk_accessible_update_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_LABEL, r.event.c_str(),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, r.announcement.c_str(), -1);

  // The selected look, at once.
  apply_mark(self, marks);
}

// Needs only the id from the last bind, so the selected look can change without binding the row
// again. The look goes on the parent, the list's own widget around the row.
void apply_mark(NimbetInboxRow* self, const RowMarks& marks) {
  GtkWidget* item = gtk_widget_get_parent(GTK_WIDGET(self));
  // A row not yet placed in a list has nothing to mark.
  if (!item) return;
  if (marks.show_selected) {
    const bool selected = marks.holds(state(self).id);
    // FALSE adds the flag without clearing the others, such as hover and focus.
    if (selected) gtk_widget_set_state_flags(item, GTK_STATE_FLAG_SELECTED, FALSE);
    else gtk_widget_unset_state_flags(item, GTK_STATE_FLAG_SELECTED);
    gtk_accessible_update_state(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_STATE_SELECTED, selected, -1);
  } else {
    gtk_widget_unset_state_flags(item, GTK_STATE_FLAG_SELECTED);
    // A reset differs from setting the state to false: false tells assistive technologies that the
    // item can be selected but is not, while the reset withdraws the state altogether.
    gtk_accessible_reset_state(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_STATE_SELECTED);
  }
}

}  // namespace nimbet::ui::inbox_row
