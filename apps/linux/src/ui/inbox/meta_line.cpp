// The meta line's class and its fit to the allocated width.
#include "ui/inbox/meta_line.hpp"

#include <algorithm>
#include <array>

#include "ui/class_registration.hpp"
#include "ui/inbox/fit.hpp"
#include "ui/inbox/meta_fit.hpp"

struct _NimbetInboxMetaLine {
  AdwBin parent_instance;
};

namespace {

using namespace nimbet::ui;

struct Clauses {
  AdwWrapBox* wrap = nullptr;
  GtkWidget* first = nullptr;   // the host name
  GtkWidget* second = nullptr;  // the priority's name
};

struct Children {};
struct State {
  int w_full = 0;
  int w_short = 0;
  bool fit_active = false;
  bool has_clauses = false;
  Clauses clauses;
  bool rich_layout = false;
};

ClassRecord record;

State& state(NimbetInboxMetaLine* self) {
  return private_of<PrivateData<Children, State>>(record, self)->state();
}

const Clauses& clauses(NimbetInboxMetaLine* self) {
  auto& s = state(self);
  if (!s.has_clauses) g_error("built with the line");
  return s.clauses;
}

int natural_width(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
  return natural;
}

// The natural width of an optional clause when shown. A hidden widget measures 0, so a hidden clause
// shows for the moment of its measure (no layout runs in between, so nothing is drawn that way).
int clause_width(GtkWidget* clause) {
  if (gtk_widget_get_visible(clause)) return natural_width(clause);
  gtk_widget_set_visible(clause, true);
  const int width = natural_width(clause);
  gtk_widget_set_visible(clause, false);
  return width;
}

// What showing `clause` adds to the wrap box's natural width: its own width and one spacing of its
// box when something else shows in that box; nothing while a box around it is hidden.
int shown_extra(GtkWidget* clause, GtkWidget* wrap) {
  GtkWidget* box = gtk_widget_get_parent(clause);
  for (GtkWidget* w = box; w && w != wrap; w = gtk_widget_get_parent(w)) {
    if (!gtk_widget_get_visible(w)) return 0;
  }
  bool others = false;
  for (GtkWidget* w = gtk_widget_get_first_child(box); w; w = gtk_widget_get_next_sibling(w)) {
    if (w != clause && gtk_widget_get_visible(w)) others = true;
  }
  return clause_width(clause) + (others ? gtk_box_get_spacing(GTK_BOX(box)) : 0);
}

void set_visible_if_changed(GtkWidget* widget, bool visible) {
  if (gtk_widget_get_visible(widget) != visible) gtk_widget_set_visible(widget, visible);
}

void set_policy_if_changed(AdwWrapBox* wrap, AdwWrapPolicy policy) {
  if (adw_wrap_box_get_wrap_policy(wrap) != policy) adw_wrap_box_set_wrap_policy(wrap, policy);
}

void finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

void instance_init(GTypeInstance* instance, gpointer) { construct_state<Children, State>(record, instance); }

}  // namespace

GType nimbet_inbox_meta_line_get_type() {
  static const GType type = register_class(
      record, class_spec<Children, State>(ADW_TYPE_BIN, "NimbetInboxMetaLine",
          sizeof(NimbetInboxMetaLineClass),
                                          class_init, sizeof(NimbetInboxMetaLine), instance_init));
  return type;
}

namespace nimbet::ui::meta_line {

NimbetInboxMetaLine* create(AdwWrapBox* wrap, GtkWidget* first, GtkWidget* second) {
  auto* self = NIMBET_INBOX_META_LINE(g_object_new(NIMBET_TYPE_INBOX_META_LINE, nullptr));
  GtkLayoutManager* fit = GTK_LAYOUT_MANAGER(g_object_new(NIMBET_TYPE_INBOX_META_FIT, nullptr));
  gtk_widget_set_layout_manager(GTK_WIDGET(self), fit);
  adw_bin_set_child(ADW_BIN(self), GTK_WIDGET(wrap));
  auto& s = state(self);
  if (s.has_clauses) g_error("a fresh line has no clauses yet");
  s.clauses = Clauses{wrap, first, second};
  s.has_clauses = true;
  return self;
}

void prepare(NimbetInboxMetaLine* self, bool rich, bool large_text) {
  auto& s = state(self);
  const Clauses& c = clauses(self);
  s.rich_layout = rich;
  set_policy_if_changed(c.wrap, rich ? ADW_WRAP_NATURAL : ADW_WRAP_MINIMUM);
  if (rich && !large_text) {
    // The clauses keep what the last fit showed, so that a row bound at the same width changes no
    // visibility (each change lays the row out again); the widths count the hidden ones in.
    GtkWidget* wrap = GTK_WIDGET(c.wrap);
    const int first = shown_extra(c.first, wrap);
    const int second = shown_extra(c.second, wrap);
    s.w_full = natural_width(wrap) + (gtk_widget_get_visible(c.first) ? 0 : first) +
               (gtk_widget_get_visible(c.second) ? 0 : second);
    s.w_short = s.w_full - first;
    s.fit_active = true;
  } else {
    set_visible_if_changed(c.first, true);
    set_visible_if_changed(c.second, true);
    s.w_full = 0;
    s.w_short = 0;
    s.fit_active = false;
  }
}

void fit(NimbetInboxMetaLine* self, int width) {
  auto& s = state(self);
  if (!s.has_clauses) return;
  const Clauses& c = s.clauses;
  if (s.fit_active) {
    const int stage = meta_fit_stage(s.w_full, s.w_short, width);
    set_visible_if_changed(c.first, host_name_shown(stage));
    set_visible_if_changed(c.second, priority_name_shown(stage));
  }
  AdwWrapPolicy policy = ADW_WRAP_MINIMUM;
  if (s.rich_layout) {
    std::array<int, 3> widths{};
    std::size_t n = 0;
    for (GtkWidget* group = gtk_widget_get_first_child(GTK_WIDGET(c.wrap)); group && n < widths.size();
         group = gtk_widget_get_next_sibling(group)) {
      widths[n++] = gtk_widget_get_visible(group) ? natural_width(group) : 0;
    }
    if (wrap_naturally(std::span<const int>(widths.data(), n), width)) policy = ADW_WRAP_NATURAL;
  }
  set_policy_if_changed(c.wrap, policy);
}

int height_width(NimbetInboxMetaLine* self, int width) {
  const auto& s = state(self);
  if (!s.fit_active || meta_fit_stage(s.w_full, s.w_short, width) > 1) return width;
  return std::max(width, s.w_full);
}

int full_width(NimbetInboxMetaLine* self) { return state(self).w_full; }
int short_width(NimbetInboxMetaLine* self) { return state(self).w_short; }
bool fit_active(NimbetInboxMetaLine* self) { return state(self).fit_active; }

}  // namespace nimbet::ui::meta_line
