// Translations: locale and catalog set-up, and the text functions of the visible surfaces.
#include "i18n.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <libintl.h>

#include "build_config.h"

namespace nimbet::i18n {
namespace {

// Sets up the process locale and the message catalogs, then offers the text helpers that build on
// them. `init` drives the set-up: it reads the locale and LANGUAGE, writes both back to the
// environment, applies the locale again and then binds the text domain. The shared state is the C
// library's locale, the environment and the text domain, so `plural`, `list_separator` and
// `preferred_language` give the intended language only after `init`. The parsing functions take
// their input as arguments and leave the process untouched.
std::optional<std::string> utf8_env(const char* name) {
  const char* value = g_getenv(name);
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::string_view up_to_first_of(std::string_view text, std::string_view stops) {
  // Without a stop character the search gives npos, which the minimum turns into the whole length.
  // "de_AT.UTF-8" with the stops "@." gives "de_AT". The result is a view into the caller's text
  // and must not outlive it.
  return text.substr(0, std::min(text.find_first_of(stops), text.size()));
}

std::string_view direction_mark() {
  return gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? kRlm : kLrm;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

void set_locale() { std::setlocale(LC_ALL, ""); }

std::optional<std::string> messages_locale() {
  // A null locale argument only asks and changes nothing. The string belongs to the C library and
  // a later setlocale may overwrite it, so the function returns a copy.
  const char* locale = std::setlocale(LC_MESSAGES, nullptr);
  if (!locale) return std::nullopt;
  char* valid = g_utf8_make_valid(locale, -1);
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string codeset() {
  const char* set = nl_langinfo(CODESET);
  return set ? std::string(set) : std::string();
}

bool needs_fallback(const std::optional<std::string>& locale) {
  if (!locale) return true;
  return *locale == "C" || *locale == "POSIX" || starts_with(*locale, "C.");
}

std::vector<std::string> language_list(const std::optional<std::string>& language,
                                       const std::optional<std::string>& locale) {
  std::vector<std::string> list;
  if (language) {
    // Splits at the colons and skips empty pieces: "de::fr" gives "de" and "fr". The last piece
    // has no colon after it, so it takes the whole rest and ends the loop.
    std::string_view rest = *language;
    while (true) {
      auto colon = rest.find(':');
      auto piece = rest.substr(0, colon);
      if (!piece.empty()) list.emplace_back(piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // A LANGUAGE that is empty or holds only colons counts as nothing. The locale "de_AT.UTF-8" then
  // gives "de_AT" and "de", and "en" follows below.
  if (list.empty() && locale) {
    auto base = up_to_first_of(*locale, "@.");
    if (!base.empty() && base != "C" && base != "POSIX") {
      list.emplace_back(base);
      if (auto underscore = base.find('_'); underscore != std::string_view::npos) {
        list.emplace_back(base.substr(0, underscore));
      }
    }
  }
  bool has_en = false;
  // Only the exact entry "en" counts, so "en_GB" alone becomes "en_GB", "en".
  for (const auto& entry : list) has_en = has_en || entry == "en";
  if (!has_en) list.emplace_back("en");
  return list;
}

std::string catalog_dir(const std::optional<std::string>& appdir) {
  if (appdir && !appdir->empty()) return *appdir + "/usr/share/locale";
  // An installed program finds its catalogs beside it, wherever the prefix is; run from the build
  // tree, it uses the catalogs the build compiled.
  if (char* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    char* bindir = g_path_get_dirname(exe);
    char* installed = g_build_filename(bindir, NIMBET_BINDIR_TO_LOCALEDIR, nullptr);
    // The folder alone proves nothing, since other programs keep catalogs there too; this domain's
    // English catalog shows that the program is installed.
    char* english = g_build_filename(installed, "en", "LC_MESSAGES", "nimbet.mo", nullptr);
    // `found` takes its own copy before the frees below. It stays empty without a catalog, so the
    // build folder is used.
    std::string found = g_file_test(english, G_FILE_TEST_IS_REGULAR) ? installed : "";
    g_free(english);
    g_free(installed);
    g_free(bindir);
    g_free(exe);
    if (!found.empty()) return found;
  }
  return NIMBET_LOCALE_DIR;
}

void init() {
  set_locale();
  auto locale = messages_locale();
  bool fallback = needs_fallback(locale);
  // LANGUAGE has to be read here, before it is overwritten below. With LANGUAGE unset and the
  // locale "C", the list is just "en".
  auto languages = language_list(utf8_env("LANGUAGE"), locale);
  // LC_ALL outranks LANG and the other LC_ variables. GNU gettext ignores LANGUAGE while the
  // messages locale is "C", so the list would have no effect without this.
  if (fallback) g_setenv("LC_ALL", "en_US.UTF-8", TRUE);
  g_setenv("LANGUAGE", join(languages, ":").c_str(), TRUE);
  // The environment changes reach the C library only through this second call.
  set_locale();
  auto dir = catalog_dir(utf8_env("APPDIR"));
  bindtextdomain(kDomain, dir.c_str());
  // GTK takes UTF-8 text, so the catalogs must deliver it whatever character set the locale names.
  bind_textdomain_codeset(kDomain, "UTF-8");
  textdomain(kDomain);
}

std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value) {
  // An empty placeholder would match at position 0 each time without shortening the text, and the
  // loop would not end.
  if (placeholder.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (true) {
    auto at = text.find(placeholder);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    out.append(value);
    // The search goes on behind the match in the source text, so a value that contains the
    // placeholder itself is not replaced again.
    text.remove_prefix(at + placeholder.size());
  }
  out.append(text);
  return out;
}

std::string plural(const char* key, const char* plural_key, std::int64_t count) {
  // The magnitude without overflow for the most negative count.
  auto magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  // The form is chosen by the magnitude, while the text shows the signed count: -1 takes the form
  // for 1 and reads "-1".
  const char* text = g_dngettext(kDomain, key, plural_key, static_cast<gulong>(magnitude));
  return fill_placeholder(text, "{count}", std::to_string(count));
}

std::string fill_code_and_address(std::string_view text, std::string_view code, std::string_view address) {
  // The code's isolate takes its direction from its first strong character; the address's isolate
  // is left-to-right in every interface language.
  auto with_code =
      fill_placeholder(text, "{code}", std::string(kFsi) + std::string(code) + std::string(kPdi));
  return fill_placeholder(with_code, "{address}",
                          std::string(kLri) + std::string(address) + std::string(kPdi));
}

std::string isolate(std::string_view text) {
  // The search for a paragraph's base direction skips isolated text, so the mark in front is what
  // sets it.
  std::string out(direction_mark());
  out += kFsi;
  out += text;
  out += kPdi;
  return out;
}

std::string strip_isolates(std::string_view text) {
  auto opens_isolate = [](std::string_view t) { return t.starts_with(kFsi) || t.starts_with(kLri); };
  for (auto mark : {kLrm, kRlm}) {
    // A mark is dropped only when an isolate opens right behind it; a mark that belongs to the
    // text itself stays.
    if (text.starts_with(mark) && opens_isolate(text.substr(mark.size()))) {
      text.remove_prefix(mark.size());
      break;
    }
  }
  if (opens_isolate(text)) text.remove_prefix(kFsi.size());  // FSI and LRI have the same length
  if (text.ends_with(kPdi)) text.remove_suffix(kPdi.size());
  return std::string(text);
}

std::string bind_last_word(std::string_view text) {
  auto space = text.rfind(' ');
  auto nbsp = text.rfind(kNbsp);
  if (space == std::string_view::npos) return std::string(text);
  // A no-break space behind the last plain space means the last word is bound already. Going on
  // would tie a third word to it.
  if (nbsp != std::string_view::npos && nbsp > space) return std::string(text);
  std::string out(text.substr(0, space));
  out += kNbsp;
  out += text.substr(space + 1);
  return out;
}

std::string_view separator_for(const std::optional<std::string>& locale) {
  // "zh_TW.UTF-8" is cut to "zh". Without a locale the language is empty and the middle dot is
  // used.
  auto language = locale ? up_to_first_of(*locale, "-.@_") : std::string_view();
  if (language == "ja") return " \uFF5C ";
  if (language == "zh") return " \uFF0F ";
  return " \u00B7 ";
}

std::string list_separator() { return std::string(separator_for(messages_locale())); }

std::string join_list(const std::vector<std::string>& texts, bool plain) {
  std::vector<std::string> kept;
  for (const auto& text : texts) {
    if (!text.empty()) kept.push_back(text);
  }
  // Counted after the empty texts are gone: "" and "Pro" leave "Pro" alone, which has no neighbour
  // to be kept apart from and gets no isolate.
  if (!plain && kept.size() >= 2) {
    for (auto& text : kept) text = std::string(kFsi) + text + std::string(kPdi);
  }
  return join(kept, list_separator());
}

std::optional<std::string> first_usable_language(const char* const* names) {
  for (; names && *names; ++names) {
    auto name = up_to_first_of(*names, "@.");
    // GLib's list includes "C" as the default, which is no language to ask for. When nothing else
    // is left, the result is none.
    if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) continue;
    std::string out(name);
    for (auto& c : out) {
      if (c == '_') c = '-';
    }
    return out;
  }
  return std::nullopt;
}

// GLib looks at LANGUAGE first, so after `init` the answer follows the list written there:
// "de_AT:de:en" gives "de-AT".
std::optional<std::string> preferred_language() { return first_usable_language(g_get_language_names()); }

}  // namespace nimbet::i18n
