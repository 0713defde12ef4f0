// The texts of the facet pane's rows: counts in plain digits and application names as shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace nimbet::ui::facet_pane {

// The count in plain decimal digits, "-" before a negative one.
std::string count_text(std::int64_t count);

// An application's row: the name with its white space collapsed inside direction isolates, and the
// same collapsed name without isolates for its accessible label.
std::pair<std::string, std::string> application_title(std::string_view name);

}  // namespace nimbet::ui::facet_pane
