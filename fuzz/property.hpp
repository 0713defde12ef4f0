// What every harness shares: stopping on a broken property, and the property of the record readers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/json_value.hpp"
#include "api/read.hpp"

namespace nimbet::fuzz {

// Stops the run (libFuzzer then keeps the input) when a property does not hold.
[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) broken(what, detail);
}

// The line and column at the end of a reading error ("... at line L column C").
inline std::optional<std::pair<std::size_t, std::size_t>> error_position(std::string_view message) {
  const auto at = message.rfind(" at line ");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t line = 0;
  std::size_t column = 0;
  if (std::sscanf(std::string(message.substr(at)).c_str(), " at line %zu column %zu", &line, &column) != 2) {
    return std::nullopt;
  }
  return std::pair{line, column};
}

inline std::string both(std::string_view a, std::string_view b) {
  return std::string(a) + "\n  vs " + std::string(b);
}

// The properties of a record reader over one body:
// - both entry points (a padded string read in place, a view that is copied) give the same outcome;
// - a body that reads is JSON by the value parser, and its compact rewriting reads to the same record;
// - a body that is not JSON is refused, no later than where the value parser finds its fault.
template <class T>
void check_record_reader(std::string_view body) {
  auto viewed = api::read_json<T>(body);
  std::string padded;
  padded.reserve(body.size() + api::read_padding);
  padded.assign(body);
  auto in_place = api::read_json<T>(padded);
  require(viewed.has_value() == in_place.has_value(), "entry points agree", body);
  if (viewed) {
    require(*viewed == *in_place, "entry points read the same record", body);
  } else {
    require(viewed.error() == in_place.error(), "entry points give the same error",
            both(viewed.error().message, in_place.error().message));
  }
  // Containers count at most one level per byte: this bound never stops the value parser.
  auto value = api::parse_json_value(body, body.size() + 1);
  if (viewed) {
    require(value.has_value(), "a body that reads is JSON", body);
    auto again = api::read_json<T>(api::write_json_value(*value));
    require(again && *again == *viewed, "the compact rewriting reads to the same record", body);
    return;
  }
  if (!value) {
    auto reader_at = error_position(viewed.error().message);
    auto parser_at = error_position(value.error());
    require(reader_at && parser_at, "errors name a position", both(viewed.error().message, value.error()));
    require(*reader_at <= *parser_at, "a fault of the text is not passed over",
            both(viewed.error().message, value.error()));
  }
}

}  // namespace nimbet::fuzz
