// The about dialog's facts about the installation and the desktop, and the texts made from them:
// the diagnostics block (data, never translated) and the support mail's address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "seams/packaging.hpp"

namespace nimbet::ui {

struct DiagnosticsContext {
  std::string version;
  std::string os;       // PRETTY_NAME of os-release, else "unknown"
  std::string desktop;  // XDG_CURRENT_DESKTOP, else "unknown"
  std::string session;  // XDG_SESSION_TYPE, else "unknown"
  std::string toolkit;  // "GTK a.b.c, libadwaita a.b.c"
  std::string locale;   // the messages locale, empty when there is none
  bool desktop_entry = false;
  Packaging packaging = Packaging::Source;
  bool operator==(const DiagnosticsContext&) const = default;
};

// The value of the first PRETTY_NAME line of an os-release text (key and value trimmed, a pair of
// matching quotes removed); none when there is no such line or its value is empty.
std::optional<std::string> os_release_pretty_name(std::string_view text);

// "GTK {}.{}.{}, libadwaita {}.{}.{}".
std::string toolkit_line(unsigned gtk_major, unsigned gtk_minor, unsigned gtk_micro, unsigned adw_major,
                         unsigned adw_minor, unsigned adw_micro);

// The context from the host's variables and os-release file; the rest as given.
DiagnosticsContext collect_diagnostics(const SystemHost& host, std::string version, std::string toolkit,
                                       std::optional<std::string> locale, bool desktop_entry);

// Eight lines "Nimbet …", "Packaging: …", "Desktop entry: …", "OS: …", "Desktop: …", "Session: …",
// "Toolkit: …", "Locale: …" joined with line feeds.
std::string diagnostics_text(const DiagnosticsContext& context);

// "mailto:{address}?subject={}&body={}": the address as it is, subject and body percent-encoded byte by
// byte (only letters, digits and "-._~" stay). The body is three line feeds, three em dashes, a line
// feed and the diagnostics.
std::string support_mail_address(std::string_view address, std::string_view subject,
                                 std::string_view diagnostics);

}  // namespace nimbet::ui
