// The about dialog's diagnostics: os-release's name, the eight-line block and the support mail.
#include "ui/diagnostics.hpp"

#include <glib.h>

#include <format>

namespace nimbet::ui {
namespace {

// Gathers facts about the host and formats them as plain text and as a mailto address.
// collect_diagnostics fills the context, diagnostics_text prints it, and support_mail_address
// takes that text as its last argument. Nothing is kept between the calls.
std::string_view trim(std::string_view text) {
  auto is_space = [](char c) { return g_ascii_isspace(c) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string escaped(std::string_view text) {
  // The view need not end in a null byte, which the C function requires, hence the copy.
  std::string copy(text);
  // FALSE makes GLib escape the bytes of non-ASCII characters too; the returned string is ours to
  // free.
  char* out = g_uri_escape_string(copy.c_str(), nullptr, FALSE);
  std::string result(out);
  g_free(out);
  return result;
}

}  // namespace

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // The line is consumed before any continue, so each round shortens the text and the loop ends
    // even without a final line feed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "PRETTY_NAME") continue;
    auto value = trim(line.substr(eq + 1));
    // The size check keeps a lone quote from counting as its own pair; "Example OS" in quotes
    // loses both, while mismatched quotes stay.
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // An empty value ends the search, so a later PRETTY_NAME line is not consulted.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string toolkit_line(unsigned gtk_major, unsigned gtk_minor, unsigned gtk_micro, unsigned adw_major,
                         unsigned adw_minor, unsigned adw_micro) {
  return std::format("GTK {}.{}.{}, libadwaita {}.{}.{}", gtk_major, gtk_minor, gtk_micro, adw_major,
                     adw_minor, adw_micro);
}

DiagnosticsContext collect_diagnostics(const SystemHost& host, std::string version, std::string toolkit,
                                       std::optional<std::string> locale, bool desktop_entry) {
  DiagnosticsContext c;
  c.packaging = packaging::from_environment(host);
  auto release = host.os_release();
  // A missing file and a file without a usable name both end as "unknown".
  c.os = (release ? os_release_pretty_name(*release) : std::nullopt).value_or("unknown");
  c.desktop = host.var("XDG_CURRENT_DESKTOP").value_or("unknown");
  c.session = host.var("XDG_SESSION_TYPE").value_or("unknown");
  c.toolkit = std::move(toolkit);
  c.locale = std::move(locale).value_or("");
  c.version = std::move(version);
  c.desktop_entry = desktop_entry;
  return c;
}

std::string diagnostics_text(const DiagnosticsContext& c) {
  return std::format(
      "Nimbet {}\nPackaging: {}\nDesktop entry: {}\nOS: {}\nDesktop: {}\nSession: {}\nToolkit: {}\nLocale: {}",
      c.version, packaging::text(c.packaging), c.desktop_entry ? "installed" : "missing", c.os, c.desktop,
      c.session, c.toolkit, c.locale);
}

std::string support_mail_address(std::string_view address, std::string_view subject,
                                 std::string_view diagnostics) {
  // The separator is escaped along with the diagnostics, so a line feed reaches the address as
  // %0A.
  const std::string body = std::format("\n\n\n\u2014\u2014\u2014\n{}", diagnostics);
  return std::format("mailto:{}?subject={}&body={}", address, escaped(subject), escaped(body));
}

}  // namespace nimbet::ui
