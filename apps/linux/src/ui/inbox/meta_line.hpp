// The meta line of an inbox row: the clause groups (application, priority, link) in a wrap box that
// give up the host name, then the priority's name, before they give up lines. The decision is taken
// by its layout manager (`NimbetInboxMetaFit`) with the width it allocates; the two widths it compares
// are measured once per bind.
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS
#define NIMBET_TYPE_INBOX_META_LINE (nimbet_inbox_meta_line_get_type())
G_DECLARE_FINAL_TYPE(NimbetInboxMetaLine, nimbet_inbox_meta_line, NIMBET, INBOX_META_LINE, AdwBin)
G_END_DECLS

namespace nimbet::ui::meta_line {

// A line whose child is `wrap` and whose layout manager is a `NimbetInboxMetaFit`; `first` (the host
// name) and `second` (the priority's name) are the clauses that may be hidden by width.
NimbetInboxMetaLine* create(AdwWrapBox* wrap, GtkWidget* first, GtkWidget* second);

// The line's part of a bind: the density, the wrap box's starting policy, and, in the rich density
// without large text, the natural widths with and without the host name.
void prepare(NimbetInboxMetaLine* self, bool rich, bool large_text);

// Shows and hides the optional clauses and sets the wrap policy for an allocated width.
void fit(NimbetInboxMetaLine* self, int width);

// The width to measure the line's height for when it is allocated `width`: at least the natural
// width of the clauses it keeps on one line there, so that clauses it will hide take no line.
int height_width(NimbetInboxMetaLine* self, int width);

// The measured widths (0 while fitting is inactive).
int full_width(NimbetInboxMetaLine* self);
int short_width(NimbetInboxMetaLine* self);
bool fit_active(NimbetInboxMetaLine* self);

}  // namespace nimbet::ui::meta_line
