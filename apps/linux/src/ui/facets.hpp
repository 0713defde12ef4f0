// The facet pane: the inbox and unread folders and the application and priority facets that filter
// the inbox. The window's template holds one as its child "facet_pane".
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS
#define NIMBET_TYPE_FACET_PANE (nimbet_facet_pane_get_type())
G_DECLARE_FINAL_TYPE(NimbetFacetPane, nimbet_facet_pane, NIMBET, FACET_PANE, AdwBin)
G_END_DECLS
