// Link recognition: whether a notification's address looks like an absolute URI, the two short pieces
// (host, rest) shown instead of the raw text, and which addresses a notification offers as a link at
// all (the detail pane's card and the inbox row's link clause follow the same rule); and the address
// of the service's help page, opened by the window's help action and the about dialog. A host is
// always shown in its ASCII form, so a look-alike letter from another script cannot pass for a Latin
// one.
//
//   if (auto parts = offered_link(record.url)) {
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
  std::string host;                 // what to display as the host; a host name in ASCII (punycode) form
  std::optional<std::string> rest;  // what follows the host; absent when empty or exactly "/"
  bool operator==(const LinkParts&) const = default;
};

// True when the text has an RFC 3986 scheme before its first ":" and holds no white space, control or
// format character anywhere.
bool is_link(std::string_view text);

// The authority after "scheme://" up to the first "/", "?", "\" or "#", and the rest from there on;
// none when "//" does not follow the first ":".
std::optional<std::pair<std::string, std::string>> split_authority(std::string_view text);

// None as well for a link whose host has no ASCII form.
std::optional<LinkParts> link_parts(const std::optional<std::string>& text);

// Why an address from a notification may not be opened (only http and https addresses with a host
// open); absent when it may.
std::optional<std::string> notification_link_refusal(const std::string& address);

// The link a notification offers: the parts of its url when that is a link that opens; none otherwise,
// so nothing promises what would be refused.
std::optional<LinkParts> offered_link(const std::optional<std::string>& url);

// The host of the link a notification offers; none when it offers none.
std::optional<std::string> link_host(const std::optional<std::string>& url);

// "https://{host}/support".
std::string help_page_address(std::string_view web_host);

}  // namespace nimbet::ui
