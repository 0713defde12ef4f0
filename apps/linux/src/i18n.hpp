// Translations: the process locale and message catalogs set up once at start, and the small text
// functions every visible surface uses (plural forms, placeholders, direction isolates, separators).
//
// Every visible text is a message key of the domain "nimbet", looked up with `_()` (glib/gi18n-lib.h
// with GETTEXT_PACKAGE "nimbet"); a key without a catalog entry shows as itself.
// Keys kept in tables are marked with `N_()` so that the catalog tools find them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbet::i18n {

inline constexpr const char* kDomain = "nimbet";

// Unicode direction controls and the no-break space, as UTF-8.
inline constexpr std::string_view kFsi = "\u2068";   // FIRST STRONG ISOLATE
inline constexpr std::string_view kLri = "\u2066";   // LEFT-TO-RIGHT ISOLATE
inline constexpr std::string_view kPdi = "\u2069";   // POP DIRECTIONAL ISOLATE
inline constexpr std::string_view kLrm = "\u200E";   // LEFT-TO-RIGHT MARK
inline constexpr std::string_view kRlm = "\u200F";   // RIGHT-TO-LEFT MARK
inline constexpr std::string_view kNbsp = "\u00A0";  // NO-BREAK SPACE

// Sets up the locale, LANGUAGE and the text domain. Runs once on the main thread before any other
// thread exists and before anything is translated: it changes the process environment.
void init();

// setlocale(LC_ALL, ""): the locale from the environment.
void set_locale();
// The current messages locale, invalid bytes replaced; none when the C library gives nothing.
std::optional<std::string> messages_locale();
// The character set of the current locale; empty when the C library gives nothing.
std::string codeset();

// The pieces of `init`, pure so that they can be checked without touching the process.
// Whether the messages locale needs the en_US.UTF-8 fallback: unset, "C", "POSIX" or "C.…".
bool needs_fallback(const std::optional<std::string>& locale);
// The gettext language list from LANGUAGE (none when unset or not UTF-8) and, when that gives
// nothing, from the messages locale; "en" is appended unless already present.
std::vector<std::string> language_list(const std::optional<std::string>& language,
                                       const std::optional<std::string>& locale);
// "{appdir}/usr/share/locale" for a non-empty APPDIR; else the installed catalogs beside the program
// (the prefix's locale folder, when it holds this domain's English catalog); else the folder where the
// build compiled them.
std::string catalog_dir(const std::optional<std::string>& appdir);

// g_dngettext with the magnitude of `count`, then every "{count}" replaced by the count in plain
// decimal digits. `plural_key` is `key` with the suffix "_plural".
std::string plural(const char* key, const char* plural_key, std::int64_t count);
// Every occurrence of `placeholder` in `text` replaced by `value` (for "{version}", "{link}", …).
std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value);
// "{code}" becomes FSI code PDI, then "{address}" becomes LRI address PDI.
std::string fill_code_and_address(std::string_view text, std::string_view code, std::string_view address);

// The interface's direction mark (RLM for a right-to-left interface, else LRM), then FSI text PDI.
std::string isolate(std::string_view text);
// The inverse of `isolate` for copying.
std::string strip_isolates(std::string_view text);
// The last space before the last word becomes a no-break space.
std::string bind_last_word(std::string_view text);

// " ｜ " for Japanese, " ／ " for Chinese, else " · ", by the current messages language.
std::string list_separator();
// The same rule for a given messages locale.
std::string_view separator_for(const std::optional<std::string>& locale);
// Non-empty texts joined with `list_separator`; unless `plain`, two or more are each isolated.
std::string join_list(const std::vector<std::string>& texts, bool plain);

// The request language for the service: the first usable entry of g_get_language_names, with "_"
// written as "-" (de_AT.UTF-8 gives de-AT).
std::optional<std::string> preferred_language();
// The same rule over a null-terminated list of names.
std::optional<std::string> first_usable_language(const char* const* names);

}  // namespace nimbet::i18n
