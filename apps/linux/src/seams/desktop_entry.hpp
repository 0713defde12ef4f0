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

// The program to start: APPIMAGE when set and not empty, else the executable's path when it is valid
// UTF-8; nothing otherwise.
std::optional<std::string> program(const char* appimage_env, std::string_view executable_path);

// The Exec value of a program path: "%" doubled, quoted when it holds a reserved character, then the
// string escapes of a desktop entry value.
std::string exec_value(std::string_view path);

// The entry text for an application id and an Exec value.
std::string entry_text(std::string_view app_id, std::string_view exec);

// The icon's PNG bytes: the stored ones when both sides are 512 or less, else scaled to fit 512 and
// encoded again. Fails with "the app icon is not in this binary's resources".
std::expected<GBytes*, std::string> icon_png(GBytes* stored);

}  // namespace nimbet::seams::desktop_entry
