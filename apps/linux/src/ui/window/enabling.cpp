// The enabled table of the window actions.
#include "ui/window/enabling.hpp"

namespace nimbet::ui::window {

// Computes every flag afresh from the inputs alone, so the caller can reapply the whole table
// after a change without knowing the earlier state.
std::array<Enabling, kEnablingCount> action_enabling(const EnablingInputs& in) {
  const bool signed_in = in.surface == Surface::SignedIn;
  // A missing page counts as empty; with 0 unread of 5, "mark-all-read" is disabled while
  // "clear-all" stays enabled.
  const bool page_unread = signed_in && in.page && in.page->unread_total > 0;
  const bool page_any = signed_in && in.page && in.page->inbox_total > 0;
  // Too few rows would still compile and leave trailing entries with an empty action name, so
  // `kEnablingCount` must change with the table.
  return {{
      {"open-notification", signed_in},
      {"close-detail", in.has_selection && !in.narrow},
      {"refresh", true},
      {"find", signed_in},
      {"preferences", signed_in},
      {"about", true},
      {"delete-notification", in.detail_shown},
      {"delete-selection", in.detail_shown || in.has_selection},
      {"mark-all-read", page_unread},
      {"clear-all", page_any},
      {"show-shortcuts", true},
      {"help", true},
      {"close-window", true},
      {"toggle-filters", signed_in},
      {"log-in", in.surface == Surface::SignedOut},
      {"cancel-log-in", in.surface == Surface::SigningIn},
      {"retry-unlock", in.surface == Surface::Locked},
  }};
}

}  // namespace nimbet::ui::window
