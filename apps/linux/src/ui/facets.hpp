// The facet pane: the inbox and unread folders and the families of application and priority facets
// that filter the inbox, each with its count. It shows what the core counted and reports clicks to the
// window; it rebuilds its rows only when the set of folders or facets changed and otherwise updates
// counts and checks in place. The window's template holds one as its child "facet_pane".
//
//   facet_pane::connect_choice(pane, [weak](FacetChoice c) { if (auto w = weak.lock()) choose(w, c); });
//   facet_pane::rebuild_facets(pane, page.facets);
#pragma once

#include <adwaita.h>

#include <cstddef>
#include <functional>

#include "ui/facets/choice.hpp"

G_BEGIN_DECLS
#define NIMBET_TYPE_FACET_PANE (nimbet_facet_pane_get_type())
G_DECLARE_FINAL_TYPE(NimbetFacetPane, nimbet_facet_pane, NIMBET, FACET_PANE, AdwBin)
G_END_DECLS

namespace nimbet::ui::facet_pane {

using ChoiceCallback = std::function<void(FacetChoice)>;

// Brings the folders and families in line with the counts.
void rebuild_facets(NimbetFacetPane* self, const FacetCounts& facets);
// Stores the callback that receives the clicks; a second one is dropped.
void connect_choice(NimbetFacetPane* self, ChoiceCallback callback);
// Folds or unfolds one family; the folding survives rebuilds.
void toggle_section(NimbetFacetPane* self, FacetSectionKind kind);

// The pane's parts, for tests and pictures.
GtkListBox* folders(NimbetFacetPane* self);
GtkLabel* empty_label(NimbetFacetPane* self);
GtkListBoxRow* folder_row(NimbetFacetPane* self, std::size_t index);
// The families shown, in order; null beyond them.
std::size_t section_count(NimbetFacetPane* self);
GtkButton* section_header(NimbetFacetPane* self, std::size_t section);
GtkRevealer* section_revealer(NimbetFacetPane* self, std::size_t section);
GtkImage* section_arrow(NimbetFacetPane* self, std::size_t section);
GtkListBoxRow* entry_row(NimbetFacetPane* self, std::size_t section, std::size_t entry);
// What a row's count slot holds: a count label, a check image, or null.
GtkWidget* count_widget(GtkListBoxRow* row);

}  // namespace nimbet::ui::facet_pane
