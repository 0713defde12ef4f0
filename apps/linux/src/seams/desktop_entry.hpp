// The desktop entry that the launcher installation sends: its Exec value, its text and its icon.
#pragma once

#include <glib.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nimbet::seams::desktop_entry {

// The entry template, every line ended by a line feed; "@EXEC@" stands for the Exec value.
extern const std::string_view kTemplate;

// The program to start: APPIMAGE when set and not empty, else the executable's path; nothing when
// neither is there or the one chosen is not valid UTF-8 (a desktop entry and a D-Bus string hold
// UTF-8 only, and a path with replacement characters names a file that does not exist).
std::optional<std::string> program(const char* appimage_env, std::string_view executable_path);

// What names the running program: whether it runs in a Flatpak sandbox, APPIMAGE and the path of the
// executable, as the process finds them (injectable for tests).
struct ProgramFacts {
  bool flatpak = false;                 // `packaging::detect` tells Flatpak
  std::optional<std::string> appimage;  // APPIMAGE when set and not empty, as it is
  std::string executable;               // the target of /proc/self/exe, as it is; empty when unknown

  static ProgramFacts of_process();
  // `program` over these facts.
  std::optional<std::string> program() const;
  // Whether a program path is there at all (valid UTF-8 or not).
  bool names_a_path() const { return appimage || !executable.empty(); }
};

// The Exec value of a program path: "%" doubled, quoted when it holds a reserved character, then the
// string escapes of a desktop entry value.
std::string exec_value(std::string_view path);

// The entry text for an application id and an Exec value.
std::string entry_text(std::string_view app_id, std::string_view exec);

// The icon's PNG bytes: the stored ones when both sides are 512 or less, else scaled to fit 512 and
// encoded again. Fails with "the app icon is not in this binary's resources".
std::expected<GBytes*, std::string> icon_png(GBytes* stored);

}  // namespace nimbet::seams::desktop_entry
