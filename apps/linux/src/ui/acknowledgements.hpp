// The acknowledgements of the about dialog: the inventories of components compiled into the program,
// split into one entry per component, repeats dropped, sorted for listing.
//
//   for (const auto& e : read_acknowledgements(inventories)) {
//     add_row(e.component.name, e.license);  // one row per component, already in display order
//   }
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbet::ui {

struct AcknowledgedComponent {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> repository;
  std::optional<std::string> homepage;
  bool operator==(const AcknowledgedComponent&) const = default;
};

// One component with the licence it is published under.
struct Acknowledgement {
  std::string license;  // the licence's identifier
  std::string name;     // the licence's display name
  std::string text;     // the full licence text
  AcknowledgedComponent component;
  bool operator==(const Acknowledgement&) const = default;
};

// Reads every inventory in order; one that is not a valid inventory (bad JSON, a missing required
// field, a key given twice, anything after the value) contributes nothing. Entries with the same
// licence, component name, version and licence text are kept once; the result is sorted stably by the
// lower-cased component name, then the version, byte by byte.
std::vector<Acknowledgement> read_acknowledgements(std::span<const std::string_view> inventories);

// The part of an address after its first "://", or the whole address when it has none.
std::string shorten_address(std::string_view address);

}  // namespace nimbet::ui
