// Link recognition over UTF-8 text; white space and the control/format test use GLib's Unicode tables,
// the ASCII form of a host GLib's IDNA conversion and the check of what opens GLib's URI parser. The
// help page's address.
#include "ui/links.hpp"

#include <glib.h>

#include <format>

namespace nimbet::ui {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Unicode White_Space, listed out so that the rule does not depend on a library's tables.
bool white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !ascii_letter(scheme.front())) return false;
  for (char c : scheme) {
    if (!ascii_letter(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The host of an authority as it is shown: what follows its last "@", in ASCII form; none when a
// non-ASCII host has no ASCII form.
std::optional<std::string> host_of(const std::string& authority) {
  const auto at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  if (!g_hostname_is_non_ascii(host.c_str())) return host;
  char* ascii = g_hostname_to_ascii(host.c_str());
  if (!ascii) return std::nullopt;
  std::string out(ascii);
  g_free(ascii);
  return out;
}

}  // namespace

bool is_link(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) return false;
  // Must come before the loop, since g_utf8_get_char does not check its input.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    if (white_space(c)) return false;
    const GUnicodeType type = g_unichar_type(c);
    if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

std::optional<std::pair<std::string, std::string>> split_authority(std::string_view text) {
  const auto colon = text.find(':');
  // substr allows a start equal to the size, so a text ending in ":" yields an empty piece here
  // instead of throwing. Once "//" has matched, colon + 3 is in range too.
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return std::nullopt;
  const std::string_view after = text.substr(colon + 3);
  const auto stop = after.find_first_of("/?\\#");
  if (stop == std::string_view::npos) return std::pair{std::string(after), std::string()};
  return std::pair{std::string(after.substr(0, stop)), std::string(after.substr(stop))};
}

std::optional<LinkParts> link_parts(const std::optional<std::string>& text) {
  if (!text || !is_link(*text)) return std::nullopt;
  if (auto split = split_authority(*text)) {
    auto host = host_of(split->first);
    if (!host) return std::nullopt;
    if (!host->empty()) {
      std::optional<std::string> rest;
      if (!split->second.empty() && split->second != "/") rest = std::move(split->second);
      return LinkParts{*text, std::move(*host), std::move(rest)};
    }
  }
  return LinkParts{*text, *text, std::nullopt};
}

std::optional<std::string> notification_link_refusal(const std::string& address) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_clear_error(&error);
    return std::string("a notification's link opens only as a web address, and this is none");
  }
  // Scheme and host belong to the GUri, so the scheme is copied and the host tested before the
  // unref.
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool has_host = host && *host;
  g_uri_unref(uri);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  if (scheme != "http" && scheme != "https") {
    return std::format("a notification's link opens only as an http or https address, not as {}:", scheme);
  }
  if (!has_host) return std::string("a notification's link opens only as a web address with a host");
  return std::nullopt;
}

std::optional<LinkParts> offered_link(const std::optional<std::string>& url) {
  auto parts = link_parts(url);
  // A value from notification_link_refusal() is the reason for a refusal, so having one means no
  // link.
  if (!parts || notification_link_refusal(parts->link)) return std::nullopt;
  return parts;
}

std::optional<std::string> link_host(const std::optional<std::string>& url) {
  auto parts = offered_link(url);
  if (!parts) return std::nullopt;
  return std::move(parts->host);
}

// `web_host` goes in as it is, so it must come without a scheme or a trailing slash.
std::string help_page_address(std::string_view web_host) {
  return std::format("https://{}/support", web_host);
}

}  // namespace nimbet::ui
