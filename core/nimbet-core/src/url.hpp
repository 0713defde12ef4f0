// Request addresses: joining the service root, the version segment and a path; the scheme test
// that keeps requests off plain-text addresses; percent-encoding of the sync cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbet {

struct Config;

// ASCII-only case-insensitive comparison (schemes, header names).
bool ascii_iequals(std::string_view a, std::string_view b);

// An unsigned decimal with an optional leading "+"; nothing for any other byte, no digits, or a value
// beyond 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// "{base}/{version}{path}": every trailing "/" of the base and every leading and trailing "/" of
// the version removed; the joining "/" is always written and the path is appended unchanged.
std::string join_url(std::string_view base_url, std::string_view api_version, std::string_view path);
std::string join_url(const Config& config, std::string_view path);

// The scheme is the text before the first "://". It passes when it is "https" in any letter case,
// or when plain-text addresses are allowed; an address without "://" never passes.
bool scheme_allowed(std::string_view address, bool allow_plaintext);

// Percent-encodes a sync cursor for the query: every byte other than ASCII letters, digits, "-", ".",
// "_" and "~" becomes "%XX" (upper-case hex).
std::string encode_cursor(std::string_view cursor);

}  // namespace nimbet
