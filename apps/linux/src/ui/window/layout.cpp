// The shell tiers: the split views' widths and collapsing per tier.
#include "ui/window/layout.hpp"

#include "ui/window/core_mirror.hpp"
#include "ui/window/private.hpp"

namespace nimbet::ui::window {

// The fraction asks for a share of the view's width, held between the minimum and the maximum: in
// Wide, a width of 1000 gives 250, while 1400 would give 350 and is capped at 280.
TierLayout tier_layout(Tier tier) {
  switch (tier) {
    case Tier::Wide:
      return {200, 280, 0.25, false, false};
    case Tier::Medium:
      return {240, 320, 0.8, true, false};
    case Tier::Narrow:
      return {240, 320, 0.8, true, true};
  }
  // Reached only by a value outside the enumerators, which gets the Wide layout.
  return {200, 280, 0.25, false, false};
}

void apply_shell_tier(NimbetWindow* self) {
  auto& s = state(self);
  auto& c = children(self);
  // The choice made in the old layout is recorded before the layout changes.
  persist_facets_shown(self);
  s.tier = tier_of(s.shell_tier.c_str());
  const auto layout = tier_layout(s.tier);
  adw_overlay_split_view_set_min_sidebar_width(c.facet_split, layout.facet_min_sidebar_width);
  adw_overlay_split_view_set_max_sidebar_width(c.facet_split, layout.facet_max_sidebar_width);
  adw_overlay_split_view_set_sidebar_width_fraction(c.facet_split, layout.facet_sidebar_width_fraction);
  // Collapsing can itself hide or show the sidebar. The flag marks the changes up to its reset as
  // the layout's own, not a choice of the user to be recorded.
  s.mute_facets_persistence = true;
  adw_overlay_split_view_set_collapsed(c.facet_split, layout.facet_collapsed);
  // Only Wide brings back the user's choice; in the collapsed tiers the sidebar would lie over the
  // content.
  if (s.tier == Tier::Wide) adw_overlay_split_view_set_show_sidebar(c.facet_split, s.facets_shown);
  s.mute_facets_persistence = false;
  adw_navigation_split_view_set_collapsed(c.inbox_split, layout.inbox_collapsed);
  // Outside Narrow the detail stands beside the list, so a refresh put off until the page is
  // hidden is done now.
  if (s.tier != Tier::Narrow && s.refresh_detail_when_hidden) {
    s.refresh_detail_when_hidden = false;
    refresh_detail_body(self);
  }
  sync_actions(self);
  sync_pane_selection(self);
}

}  // namespace nimbet::ui::window
