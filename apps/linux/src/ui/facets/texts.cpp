// Counts and application names of the facet pane.
#include "ui/facets/texts.hpp"

#include <charconv>

#include "i18n.hpp"
#include "ui/inbox/render.hpp"

namespace nimbet::ui::facet_pane {

// Turns counts and application names into the texts of the facet rows.
std::string count_text(std::int64_t count) {
  // Large enough for any 64-bit value, at most 19 digits and a sign, so to_chars cannot fail.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, count);
  return std::string(buffer, end);
}

std::pair<std::string, std::string> application_title(std::string_view name) {
  std::string collapsed = collapse_whitespace(name);
  return {i18n::isolate(collapsed), collapsed};
}

}  // namespace nimbet::ui::facet_pane
