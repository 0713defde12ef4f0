// Reading the crash-report endpoint and forming its envelope address and auth header.
#include "crash/dsn.hpp"

#include <algorithm>
#include <format>

namespace nimbet::crash {

namespace {

// Splits an endpoint text into key, host, path prefix and project id, and forms the address and
// header that reports are posted with. `parse_dsn` cuts views off the caller's text from left to
// right and gives up at the first part that is missing or has a character outside its set. Only
// then are the parts copied into a `Dsn`, which therefore does not depend on the caller's text;
// `auth_header` later needs just its key.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_host_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']';
}

bool is_path_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '.' ||
         c == '-' || c == '_' || c == '~';
}

}  // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (!text.starts_with(scheme)) return std::nullopt;
  std::string_view rest = text.substr(scheme.size());
  std::size_t at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view key = rest.substr(0, at);
  if (key.size() != 32 || !std::ranges::all_of(key, is_lower_hex)) return std::nullopt;
  rest.remove_prefix(at + 1);

  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  // A port stays part of the host, as ':' is allowed here. A second '@' is not, so it makes the
  // endpoint invalid.
  if (host.empty() || !std::ranges::all_of(host, is_host_char)) return std::nullopt;
  std::string_view path = rest.substr(slash);  // begins with '/'
  if (path.ends_with('/')) path.remove_suffix(1);
  if (!std::ranges::all_of(path, is_path_char)) return std::nullopt;
  // For "/a/42" this is 2: the project is "42", the prefix "/a", and the address ends in
  // "/a/api/42/envelope/". For "/42" the prefix is empty. A lone "/" was stripped to nothing
  // above, so `rfind` gives `npos`, `last + 1` wraps to 0 and the empty project is refused.
  std::size_t last = path.rfind('/');
  std::string_view project = path.substr(last + 1);
  std::string_view prefix = path.substr(0, last);
  if (project.empty() || !std::ranges::all_of(project, is_digit)) return std::nullopt;
  if (prefix.find("//") != std::string_view::npos) return std::nullopt;

  Dsn dsn;
  dsn.text = std::string(text);
  dsn.public_key = std::string(key);
  dsn.envelope_url = std::format("https://{}{}/api/{}/envelope/", host, prefix, project);
  return dsn;
}

std::string auth_header(const Dsn& dsn, std::string_view client) {
  return std::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client, dsn.public_key);
}

}  // namespace nimbet::crash
