// Checking JSON text without building anything (used when a reader skips an unknown member).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbet::api {

struct JsonFault {
  std::size_t offset;  // byte offset of the fault in the checked text
  std::string reason;  // the parser's wording, without a position
};

// Checks that `text` begins with one well-formed JSON value (white space before it allowed), at any
// nesting depth and without recursion. When `whole`, only white space may follow the value; otherwise
// `end`, when given, receives the offset just past the value.
std::optional<JsonFault> check_json_text(std::string_view text, bool whole = true,
                                         std::size_t* end = nullptr);

}  // namespace nimbet::api
