// One inbox row: built once per list slot, bound to a `Rendered` each time GTK shows an item in it.
// Everything it shows comes from the `Rendered`, the density, the text scale and the row marks.
#pragma once

#include <adwaita.h>

#include <cstdint>

#include "ui/inbox/marks.hpp"
#include "ui/inbox/meta_line.hpp"
#include "ui/inbox/render.hpp"

G_BEGIN_DECLS
#define NIMBET_TYPE_INBOX_ROW (nimbet_inbox_row_get_type())
G_DECLARE_FINAL_TYPE(NimbetInboxRow, nimbet_inbox_row, NIMBET, INBOX_ROW, GtkBox)
G_END_DECLS

namespace nimbet::ui::inbox_row {

// A text scale from which text counts as large: titles wrap without limit, the time goes under them.
inline constexpr double kLargeText = 1.5;

// The parts a bind changes, in the order of the widget tree.
struct RowWidgets {
  GtkWidget* rail;
  GtkWidget* dot;
  GtkBox* column;
  GtkBox* header;
  GtkWidget* title_mark_box;
  GtkLabel* title_glyph;
  GtkLabel* event;
  GtkLabel* time;
  GtkLabel* description;
  NimbetInboxMetaLine* meta_line;
  AdwWrapBox* wrap;
  GtkLabel* application;
  GtkLabel* first_separator;
  GtkWidget* mark_group;
  GtkWidget* meta_mark_box;
  GtkLabel* meta_glyph;
  GtkLabel* priority;
  GtkLabel* second_separator;
  GtkWidget* host_group;
  GtkLabel* host;
};

NimbetInboxRow* create();
void bind(NimbetInboxRow* self, const Rendered& rendered, bool compact, const RowMarks& marks,
    double text_scale);
// The notification id of the last bind.
std::int64_t id(NimbetInboxRow* self);
const RowWidgets& parts(NimbetInboxRow* self);

// The selected look of the row's list item widget (its parent): on or off while rows show a
// selected state, else off with the accessible state left undefined.
void apply_mark(NimbetInboxRow* self, const RowMarks& marks);

}  // namespace nimbet::ui::inbox_row
