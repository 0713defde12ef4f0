// Link recognition: whether a notification's address looks like an absolute URI, and the two short
// pieces (host, rest) that the inbox rows and the detail pane show instead of the raw text; and the
// address of the service's help page, opened by the window's help action and the about dialog.
//
//   if (auto parts = link_parts(record.url)) {
//     show(parts->host);                 // "evil.example" for "https://a@b@evil.example/p?x"
//     if (parts->rest) show(*parts->rest);  // "/p?x"
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nimbet::ui {

struct LinkParts {
  std::string link;                 // the whole address, unchanged
  std::string host;                 // what to display as the host
  std::optional<std::string> rest;  // what follows the host; absent when empty or exactly "/"
  bool operator==(const LinkParts&) const = default;
};

// True when the text has an RFC 3986 scheme before its first ":" and holds no white space, control or
// format character anywhere.
bool is_link(std::string_view text);

// The authority after "scheme://" up to the first "/", "?", "\" or "#", and the rest from there on;
// none when "//" does not follow the first ":".
std::optional<std::pair<std::string, std::string>> split_authority(std::string_view text);

std::optional<LinkParts> link_parts(const std::optional<std::string>& text);

// The host of a link with a non-empty authority host; none for anything else.
std::optional<std::string> link_host(const std::optional<std::string>& text);

// "https://{host}/support".
std::string help_page_address(std::string_view web_host);

}  // namespace nimbet::ui
