// Tables for the about dialog's diagnostics: os-release's name, the context from the host's facts,
// the eight-line text, the support mail's address and the help page's.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/diagnostics.hpp"
#include "ui/links.hpp"

namespace nimbet::ui {
namespace {

// Checks the about dialog's texts from their raw inputs to the finished strings. One table feeds
// os-release contents straight to the parser. The HostFacts tests go the longer way: they write an
// os-release file, build a SystemHost from it and a set of variables, let collect_diagnostics
// gather a context and compare what diagnostics_text makes of it. The last test covers the mail
// and help addresses, which need no host at all.
TEST(Diagnostics, PrettyNameOfOsRelease) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> want;
  };
  // Quotes are stripped as a matching pair: 'Half open keeps its quote, and so does "Mixed'. A
  // lone quote is both the first and the last character of its value, so stripping needs at least
  // two characters. The first PRETTY_NAME line with a "=" ends the search even when its value is
  // empty, while one without "=" is passed over.
  const std::vector<Case> cases = {
      {"double quotes", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n",
       "Debian GNU/Linux 13 (trixie)"},
      {"single quotes", "PRETTY_NAME='Fedora Linux 42'", "Fedora Linux 42"},
      {"no quotes", "PRETTY_NAME=Arch Linux\n", "Arch Linux"},
      {"opening quote only", "PRETTY_NAME='Half open\n", "'Half open"},
      {"quotes that differ", "PRETTY_NAME=\"Mixed'\n", "\"Mixed'"},
      {"a lone quote", "PRETTY_NAME=\"\n", "\""},
      {"quotes around nothing", "PRETTY_NAME=\"\"\n", std::nullopt},
      {"empty value", "PRETTY_NAME=\nNAME=x\n", std::nullopt},
      {"blanks around key, = and value", "  PRETTY_NAME \t=  \"Spaced Out\"  \n", "Spaced Out"},
      {"carriage returns", "ID=debian\r\nPRETTY_NAME=\"Windows Lines\"\r\n", "Windows Lines"},
      {"the first line decides", "PRETTY_NAME=First\nPRETTY_NAME=Second\n", "First"},
      {"the first even when empty", "PRETTY_NAME=\nPRETTY_NAME=Second\n", std::nullopt},
      {"a longer key is another key", "PRETTY_NAME_X=No\nXPRETTY_NAME=No\n", std::nullopt},
      {"a line without =", "PRETTY_NAME\nPRETTY_NAME=After\n", "After"},
      {"= inside the value", "PRETTY_NAME=a=b\n", "a=b"},
      {"missing key", "NAME=Debian\nID=debian\n", std::nullopt},
      {"empty file", "", std::nullopt},
      {"no final line feed", "PRETTY_NAME=Last", "Last"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_pretty_name(c.text), c.want) << c.name;
}

// Gives each test its own temporary directory for the files a SystemHost reads, removed with its
// contents afterwards.
class HostFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: g_mkdtemp replaces the X's in place and returns the same buffer,
    // which is then copied into the path.
    char tmpl[] = "/tmp/nimbet-diagnostics-XXXXXX";
    dir = g_mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The file name is fixed, so a later call replaces the earlier text. Binary mode keeps the bytes
  // exactly as given.
  std::string write_release(const std::string& bytes) {
    auto path = dir / "os-release";
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Fills in the facts that don't come from the host. The version and toolkit numbers are
  // constants, so the expected text can be spelled out: 4, 18, 6, 1, 7, 6 becomes "GTK 4.18.6,
  // libadwaita 1.7.6".
  DiagnosticsContext collect(std::map<std::string, std::string> vars, const std::string& release_path,
                             std::optional<std::string> locale = "de_DE.UTF-8", bool entry = false) {
    // The Flatpak info file exists: the diagnostics tell the packaging by the environment alone.
    auto flatpak_info = dir / "flatpak-info";
    std::ofstream(flatpak_info) << "[Application]\n";
    return collect_diagnostics(SystemHost::with(std::move(vars), flatpak_info.string(), release_path),
                               "2.0.0.1369", toolkit_line(4, 18, 6, 1, 7, 6), std::move(locale), entry);
  }

  std::filesystem::path dir;
};

TEST_F(HostFacts, TextForEachPackagingAndSession) {
  const auto release = write_release("PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n");
  struct Case {
    std::map<std::string, std::string> vars;
    bool entry;
    std::string packaging, entry_line, desktop, session;
  };
  // The first row sets both packaging variables and Flatpak wins; in the second an empty
  // FLATPAK_ID leaves the choice to APPIMAGE. XDG_CURRENT_DESKTOP goes through unsplit, so
  // "ubuntu:GNOME" stays whole, and empty session variables read "unknown". The desktop entry line
  // follows the flag alone, not the packaging: the last row is "source" yet "installed".
  const std::vector<Case> cases = {
      {{{"FLATPAK_ID", "com.nimbetapp.Nimbet"}, {"APPIMAGE", "/a.AppImage"}, {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "GNOME"}},
       true, "Flatpak", "installed", "GNOME", "wayland"},
      {{{"FLATPAK_ID", ""}, {"APPIMAGE", "/a.AppImage"}, {"XDG_SESSION_TYPE", "x11"},
        {"XDG_CURRENT_DESKTOP", "KDE"}},
       false, "AppImage", "missing", "KDE", "x11"},
      {{{"APPIMAGE", ""}, {"XDG_SESSION_TYPE", "tty"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, false,
       "source", "missing", "ubuntu:GNOME", "tty"},
      {{{"XDG_SESSION_TYPE", ""}, {"XDG_CURRENT_DESKTOP", ""}}, true, "source", "installed", "unknown",
       "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnostics_text(collect(c.vars, release, "de_DE.UTF-8", c.entry)),
              "Nimbet 2.0.0.1369\n"
              "Packaging: " + c.packaging + "\n"
              "Desktop entry: " + c.entry_line + "\n"
              "OS: Debian GNU/Linux 13 (trixie)\n"
              "Desktop: " + c.desktop + "\n"
              "Session: " + c.session + "\n"
              "Toolkit: GTK 4.18.6, libadwaita 1.7.6\n"
              "Locale: de_DE.UTF-8")
        << c.packaging << " " << c.session;
  }
}

TEST_F(HostFacts, UnreadableFactsAreUnknownAndNoLocaleIsEmpty) {
  const std::vector<std::pair<const char*, std::string>> releases = {
      {"no file", (dir / "missing").string()},
      {"not UTF-8", write_release("PRETTY_NAME=\"Bad \xff\xfe name\"\n")},
      {"no name", write_release("NAME=Debian\n")},
  };
  for (const auto& [name, path] : releases) {
    // No variables and no locale are given, so desktop and session have nothing to go by.
    const auto context = collect({}, path, std::nullopt);
    EXPECT_EQ(context.os, "unknown") << name;
    EXPECT_EQ(context.desktop, "unknown") << name;
    EXPECT_EQ(context.session, "unknown") << name;
    // The label stays, blank included, when there is no locale, so the text keeps its eight lines.
    EXPECT_TRUE(diagnostics_text(context).ends_with("\nLocale: ")) << name;
  }
  // Uses the default locale, so the text ends in "de_DE.UTF-8" with nothing after it.
  EXPECT_FALSE(diagnostics_text(collect({}, releases[0].second)).ends_with("\n")) << "no line break after the last";
}

// The recipient goes in as it is, with "+" and "@" untouched. Subject and body are percent-encoded
// per UTF-8 byte, so "ü" becomes %C3%BC, a blank becomes %20 rather than "+", and letters, "~",
// "_", "." and "-" stay. The body opens with three line feeds, leaving room to write, then three
// em dashes (%E2%80%94 each) and a line feed before the diagnostics.
TEST(Diagnostics, SupportMailEncodesSubjectAndBodyByteByByte) {
  EXPECT_EQ(support_mail_address("help+desk@example.test", "Hi & bye ü", "A b\nc=d&e/f~g_h.i-j"),
            "mailto:help+desk@example.test?subject=Hi%20%26%20bye%20%C3%BC"
            "&body=%0A%0A%0A%E2%80%94%E2%80%94%E2%80%94%0AA%20b%0Ac%3Dd%26e%2Ff~g_h.i-j");
  // The diagnostics can be empty; the separator is always there.
  EXPECT_EQ(support_mail_address("s@x", "", ""), "mailto:s@x?subject=&body=%0A%0A%0A%E2%80%94%E2%80%94%E2%80%94%0A");
  EXPECT_EQ(help_page_address("nimbetapp.com"), "https://nimbetapp.com/support");
}

}  // namespace
}  // namespace nimbet::ui
