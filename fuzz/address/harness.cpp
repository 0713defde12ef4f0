// Fuzz harness: the address helpers (decimal reading, scheme test, joining, cursor encoding).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "property.hpp"
#include "url.hpp"

using nimbet::fuzz::require;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Decoding percent-escapes; nothing when the text holds anything but unreserved bytes and escapes.
std::optional<std::string> decode_cursor(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (unreserved(s[i])) {
      out += s[i];
      continue;
    }
    if (s[i] != '%' || i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
    i += 2;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Decimal reading agrees with the digits: an optional "+", then digits whose value fits.
  if (auto value = nimbet::parse_unsigned_decimal(text)) {
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    require(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos,
            "only digits read", text);
    const std::string canonical = std::to_string(*value);
    const auto first = digits.find_first_not_of('0');
    require(first == std::string_view::npos ? *value == 0 : digits.substr(first) == canonical,
            "the value is the digits'", text);
  } else {
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
      const auto first = digits.find_first_not_of('0');
      const std::string_view significant = first == std::string_view::npos ? "0" : digits.substr(first);
      require(significant.size() > 20 || (significant.size() == 20 && significant > "18446744073709551615"),
              "only a value beyond 64 bits is refused", text);
    }
  }

  // The scheme test: https in any case, or anything with "://" when plain text is allowed.
  const auto sep = text.find("://");
  require(nimbet::scheme_allowed(text, true) == (sep != std::string_view::npos), "plain text allowed", text);
  require(nimbet::scheme_allowed(text, false) == (sep != std::string_view::npos &&
                                                  lower(text.substr(0, sep)) == "https"),
          "https only", text);
  require(nimbet::ascii_iequals(text, lower(text)), "letter case is ignored", text);

  // The cursor encoding decodes back to the cursor and keeps only unreserved bytes and escapes.
  const std::string encoded = nimbet::encode_cursor(text);
  auto decoded = decode_cursor(encoded);
  require(decoded && *decoded == text, "the cursor encoding decodes back", encoded);

  // Joining: base, version and path separated by NUL bytes in the input.
  const auto a = text.find('\0');
  const auto b = a == std::string_view::npos ? a : text.find('\0', a + 1);
  if (b != std::string_view::npos) {
    std::string_view base = text.substr(0, a);
    std::string_view version = text.substr(a + 1, b - a - 1);
    std::string_view path = text.substr(b + 1);
    const std::string joined = nimbet::join_url(base, version, path);
    require(joined.ends_with(path), "the path ends the address unchanged", joined);
    std::string_view head(joined.data(), joined.size() - path.size());
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    require(head.starts_with(base) && head.size() > base.size() && head[base.size()] == '/',
            "the base without trailing slashes, then one slash", joined);
    std::string_view middle = head.substr(base.size() + 1);
    require(!middle.starts_with('/') && !middle.ends_with('/'), "the version without its slashes", joined);
    require(version.find(middle) != std::string_view::npos, "the version is kept", joined);
  }
  return 0;
}
