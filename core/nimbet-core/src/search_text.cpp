// Searchable text: NUL dropped, cut at a character boundary after the limit.
#include "search_text.hpp"

namespace nimbet {

std::string searchable_text(std::string_view typed) {
  std::string out;
  std::size_t characters = 0;
  for (char c : typed) {
    if (c == '\0') continue;
    // Every byte but a UTF-8 continuation byte begins a character.
    const bool begins = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (begins && ++characters > kSearchTextLimit) break;
    out += c;
  }
  return out;
}

}  // namespace nimbet
