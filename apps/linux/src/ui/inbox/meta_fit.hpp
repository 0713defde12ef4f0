// The layout manager of the meta line: passes its single child's measures through and, before
// allocating it the whole width, lets the line fit its clauses to that width.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define NIMBET_TYPE_INBOX_META_FIT (nimbet_inbox_meta_fit_get_type())
G_DECLARE_FINAL_TYPE(NimbetInboxMetaFit, nimbet_inbox_meta_fit, NIMBET, INBOX_META_FIT, GtkLayoutManager)
G_END_DECLS
