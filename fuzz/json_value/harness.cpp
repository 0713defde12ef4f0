// Fuzz harness: the already-parsed value parser, its text checker and its writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_check.hpp"
#include "api/json_value.hpp"
#include "property.hpp"

using nimbet::fuzz::both;
using nimbet::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Unbounded (no text nests deeper than its length), the parser and the checker agree on every text.
  auto unbounded = nimbet::api::parse_json_value(text, size + 1);
  auto fault = nimbet::api::check_json_text(text);
  require(unbounded.has_value() == !fault.has_value(), "the parser and the checker agree", text);
  if (fault) {
    require(unbounded.error().starts_with(fault->reason + " at line "), "the same fault is named",
            both(unbounded.error(), fault->reason));
  }
  // Bounded, a text fails only where the unbounded parser fails or by its depth.
  constexpr std::size_t kDepth = 48;
  auto bounded = nimbet::api::parse_json_value(text, kDepth);
  if (!bounded) {
    require(!unbounded || bounded.error().starts_with("recursion limit exceeded at line "),
            "a bounded parse fails only by its bound", bounded.error());
    return 0;
  }
  require(unbounded.has_value(), "a bounded parse succeeds only when the unbounded one does", text);
  // The compact text is a fixed point: it parses to an equal value and is written again unchanged.
  const std::string compact = nimbet::api::write_json_value(*bounded);
  auto again = nimbet::api::parse_json_value(compact, kDepth);
  require(again.has_value(), "the compact text parses", compact);
  require(*again == *bounded, "the compact text parses to the same value", both(text, compact));
  require(nimbet::api::write_json_value(*again) == compact, "the compact text is written unchanged", compact);
  (void)nimbet::api::describe_json_value(*bounded);
  (void)nimbet::api::priority_from_value(*bounded);
  return 0;
}
