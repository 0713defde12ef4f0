// The search text the inbox searches for, made from what the user typed: without NUL characters (no
// notification's text holds one, and the store's pattern would end at it, so that it matched every
// row) and cut to at most `kSearchTextLimit` characters, which keeps the store's pattern well inside
// what SQLite runs (a pattern of more than 50,000 bytes is "too complex" for it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbet {

// Characters (Unicode code points), as a text entry counts them.
inline constexpr std::size_t kSearchTextLimit = 1000;

std::string searchable_text(std::string_view typed);

}  // namespace nimbet
