/*
 * Helpers for building and checking URLs: joining base, version and path with single slashes,
 * testing an address's scheme, and percent-encoding a cursor. Comparison and parsing are
 * ASCII-only and independent of the locale.
 */
#include "url.hpp"

#include <format>
#include <limits>

#include "config.hpp"

namespace nimbet {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Accepts one leading '+'; empty text, a lone '+', any other non-digit or an overflow gives
// nullopt.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 gives exactly the maximum and passes; digit 6 lowers the limit
    // to 1844674407370955160 and is refused.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string join_url(std::string_view base_url, std::string_view api_version, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  while (!api_version.empty() && api_version.front() == '/') api_version.remove_prefix(1);
  while (!api_version.empty() && api_version.back() == '/') api_version.remove_suffix(1);
  return std::format("{}/{}{}", base_url, api_version, path);
}

std::string join_url(const Config& config, std::string_view path) {
  return join_url(config.base_url, config.api_version, path);
}

bool scheme_allowed(std::string_view address, bool allow_plaintext) {
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return false;
  // With plaintext allowed, any scheme passes, not just http.
  if (allow_plaintext) return true;
  return ascii_iequals(address.substr(0, sep), "https");
}

std::string encode_cursor(std::string_view cursor) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(cursor.size());
  for (char ch : cursor) {
    // Plain char may be signed; without the cast, bytes above 0x7F could index `hex` negatively.
    // '/' (0x2F) becomes "%2F".
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
  }
  return out;
}

}  // namespace nimbet
