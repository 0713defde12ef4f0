// The responsive layout of the signed-in page: what each shell tier does to the two split views.
#pragma once

#include "ui/window.hpp"

namespace nimbet::ui::window {

struct TierLayout {
  double facet_min_sidebar_width;
  double facet_max_sidebar_width;
  double facet_sidebar_width_fraction;
  bool facet_collapsed;
  bool inbox_collapsed;
};

TierLayout tier_layout(Tier tier);

// Runs when "shell-tier" is set and once at construction.
void apply_shell_tier(NimbetWindow* self);

}  // namespace nimbet::ui::window
