// What a request header may hold.
#include "header_rules.hpp"

namespace nimbet::transport {

// Checks header names and values byte by byte; an empty name is refused, an empty value passes.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool is_header_value(std::string_view value) {
  // Unsigned matters: where char is signed, bytes from 0x80 up would be negative and fail the 0x20
  // test.
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace nimbet::transport
