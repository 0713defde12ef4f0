// Translations: the language list and fallback of start-up, plural forms, placeholders, direction
// isolates, list separators and the request language.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdint>
#include <libintl.h>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "i18n.hpp"
#include "spawn.hpp"

namespace i18n = nimbet::i18n;
using ::testing::ElementsAreArray;

namespace {

// Invisible direction characters, named so that expected strings can be read: FSI and LRI open an
// isolate, PDI closes it, LRM and RLM are single marks.
const std::string FSI = "\u2068", LRI = "\u2066", PDI = "\u2069", LRM = "\u200E", RLM = "\u200F";
const std::string NBSP = "\u00A0";

// Sets a locale category for the scope of a test and puts it back afterwards.
class ScopedLocale {
 public:
  // The old name is copied before the change, since a later `setlocale` may overwrite the string
  // it returned. If the locale is not installed, nothing changes and `ok` is false.
  ScopedLocale(int category, const char* locale)
      : category_(category), old_(std::setlocale(category, nullptr)) {
    ok_ = std::setlocale(category, locale) != nullptr;
  }
  // Guards nested in one scope are destroyed in reverse order, so each puts back what it found.
  ~ScopedLocale() { std::setlocale(category_, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  int category_;
  std::string old_;
  bool ok_ = false;
};

// A non-empty LANGUAGE wins over the locale: "ja" with pt_BR gives ja, en. A locale is cut to its
// region form and then its bare language, so "pt_BR.UTF-8" gives pt_BR, pt, en. Empty entries are
// dropped, and English is not added a second time when "en" already ends the list.
TEST(I18nLanguages, ListFromLanguageOrMessagesLocaleEndsWithEnglish) {
  using L = std::vector<std::string>;
  struct Case {
    std::optional<std::string> language;
    std::optional<std::string> locale;
    L expected;
  };
  const Case cases[] = {
      {std::nullopt, "C", {"en"}},
      {std::nullopt, "POSIX", {"en"}},
      {std::nullopt, "C.UTF-8", {"en"}},
      {std::nullopt, std::nullopt, {"en"}},
      {std::nullopt, "pt_BR.UTF-8", {"pt_BR", "pt", "en"}},
      {std::nullopt, "sr_RS@latin", {"sr_RS", "sr", "en"}},
      {std::nullopt, "de", {"de", "en"}},
      {std::nullopt, "en_US.UTF-8", {"en_US", "en"}},
      {"fr::de", "C", {"fr", "de", "en"}},
      {"en_GB:en", "ja_JP.UTF-8", {"en_GB", "en"}},
      {"", "de_AT.UTF-8", {"de_AT", "de", "en"}},
      {":::", "C.UTF-8", {"en"}},
      {"ja", "pt_BR.UTF-8", {"ja", "en"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(i18n::language_list(c.language, c.locale), ElementsAreArray(c.expected))
        << c.language.value_or("<unset>") << " / " << c.locale.value_or("<unset>");
  }
}

// The match is on exact names, not prefixes or letter case: "Catalan", "POSIX.UTF-8" and "c" all
// count as real locales, while a locale that is not set needs the fallback.
TEST(I18nLanguages, FallbackForUnsetCAndPosixLocales) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8", "C.utf8"})
    EXPECT_TRUE(i18n::needs_fallback(locale)) << locale;
  EXPECT_TRUE(i18n::needs_fallback(std::nullopt));
  for (const char* locale : {"en_US.UTF-8", "pt_BR.UTF-8", "Catalan", "POSIX.UTF-8", "c"}) {
    EXPECT_FALSE(i18n::needs_fallback(locale)) << locale;
  }
}

// An empty application directory counts as unset, so it gives the build's directory and not a path
// starting at the root.
TEST(I18nLanguages, CatalogDirectoryFromAppDirOrTheBuild) {
  EXPECT_EQ(i18n::catalog_dir("/tmp/.mount_Nimbet"), "/tmp/.mount_Nimbet/usr/share/locale");
  EXPECT_EQ(i18n::catalog_dir(""), NIMBET_LOCALE_DIR);
  EXPECT_EQ(i18n::catalog_dir(std::nullopt), NIMBET_LOCALE_DIR);
}

// Start-up rewrites the process environment, so it runs in a child process of this program.
TEST(I18nInit, RewritesLanguageAndFallsBackFromTheCLocale) {
  // The child's half of the test: the variable set by the parent leads here, and the early return
  // keeps the child from starting children of its own.
  if (g_getenv("NIMBET_I18N_CHILD")) {
    i18n::init();
    const char* language = g_getenv("LANGUAGE");
    const char* lc_all = g_getenv("LC_ALL");
    std::printf("result LANGUAGE=%s LC_ALL=%s\n", language ? language : "<unset>",
                lc_all ? lc_all : "<unset>");
    return;
  }
  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;
  };
  // The fallback locale appears only where the effective locale is unset, C or POSIX. LC_ALL=POSIX
  // hides LANG=pt_BR.UTF-8, so that case ends in English; LANGUAGE=fr::de without a locale keeps
  // its languages but still gets LC_ALL, because gettext ignores LANGUAGE under the C locale.
  const Case cases[] = {
      {{{"LANG", "C"}}, "result LANGUAGE=en LC_ALL=en_US.UTF-8"},
      {{}, "result LANGUAGE=en LC_ALL=en_US.UTF-8"},
      {{{"LANG", "C.UTF-8"}}, "result LANGUAGE=en LC_ALL=en_US.UTF-8"},
      {{{"LANG", "pt_BR.UTF-8"}}, "result LANGUAGE=pt_BR:pt:en LC_ALL=<unset>"},
      {{{"LANG", "ja_JP.UTF-8"}}, "result LANGUAGE=ja_JP:ja:en LC_ALL=<unset>"},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr::de"}}, "result LANGUAGE=fr:de:en LC_ALL=<unset>"},
      {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "en_GB:en"}}, "result LANGUAGE=en_GB:en LC_ALL=<unset>"},
      {{{"LANGUAGE", "fr::de"}}, "result LANGUAGE=fr:de:en LC_ALL=en_US.UTF-8"},
      {{{"LC_ALL", "POSIX"}, {"LANG", "pt_BR.UTF-8"}}, "result LANGUAGE=en LC_ALL=en_US.UTF-8"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env["NIMBET_I18N_CHILD"] = "1";
    auto child =
        nimbet::testing::run_program({nimbet::testing::self_path(), "--gtest_filter=I18nInit.*"}, env);
    ASSERT_TRUE(child.exited && child.status == 0) << child.out << child.err;
    // The child's output also holds the test framework's lines, hence a substring. The newline
    // makes the LC_ALL value match to its end.
    EXPECT_THAT(child.out, ::testing::HasSubstr(std::string(c.expected) + "\n")) << child.out;
  }
}

// Plural forms against the English catalog the build compiled.
class I18nCatalog : public ::testing::Test {
 protected:
  // Both settings are needed: LANGUAGE selects the English catalog, and gettext looks at it only
  // when the messages locale is not C. A failed assertion here skips the test's body.
  void SetUp() override {
    g_setenv("LANGUAGE", "en", TRUE);
    locale_.emplace(LC_MESSAGES, "en_US.UTF-8");
    ASSERT_TRUE(locale_->ok()) << "the en_US.UTF-8 locale is installed";
    bindtextdomain(i18n::kDomain, NIMBET_LOCALE_DIR);
    bind_textdomain_codeset(i18n::kDomain, "UTF-8");
  }
  // Puts the messages locale back after each test; LANGUAGE stays "en".
  void TearDown() override { locale_.reset(); }
  std::optional<ScopedLocale> locale_;
};

// The form follows the absolute value, so -1 is singular, while the text keeps the sign. The
// smallest 64-bit value is included because its magnitude, 9223372036854775808, does not fit the
// signed type and plain negation would overflow. Digits are not grouped.
TEST_F(I18nCatalog, PluralPicksTheFormByMagnitudeAndWritesTheSignedCount) {
  struct Case {
    std::int64_t count;
    const char* expected;
  };
  const Case cases[] = {
      {1, "1 Notification Selected"},
      {0, "0 Notifications Selected"},
      {3, "3 Notifications Selected"},
      {-1, "-1 Notification Selected"},
      {-3, "-3 Notifications Selected"},
      {1234567, "1234567 Notifications Selected"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 Notifications Selected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::plural("shell_selection_count", "shell_selection_count_plural", c.count), c.expected);
  }
  // Shows that a catalog was really read: without one, the lookup would return the key itself.
  EXPECT_EQ(g_dgettext(i18n::kDomain, "app_name"), std::string("Nimbet"));
}

// A fixed time in UTC keeps the results independent of the machine's zone. Hour 14 shows the two
// clocks apart (2:05 PM and 14:05), and day 5 shows that the day is written without padding.
TEST_F(I18nCatalog, TheSixFormatKeysAreDateTimeFormats) {
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* when = g_date_time_new(utc, 2024, 3, 5, 14, 5, 0);
  struct Case {
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"inbox_time_of_day_format_12h", "2:05 PM"},
      {"inbox_time_of_day_format_24h", "14:05"},
      {"inbox_day_and_month_format", "Mar 5"},
      {"inbox_day_month_and_year_format", "Mar 5, 2024"},
      {"detail_received_format_12h", "Tuesday, March 5, 2024, 2:05 PM"},
      {"detail_received_format_24h", "Tuesday, March 5, 2024, 14:05"},
  };
  for (const auto& c : cases) {
    // The looked-up format is borrowed from gettext, but the formatted text is a new allocation,
    // freed in each round.
    gchar* text = g_date_time_format(when, g_dgettext(i18n::kDomain, c.key));
    EXPECT_STREQ(text, c.expected) << c.key;
    g_free(text);
  }
  g_date_time_unref(when);
  g_time_zone_unref(utc);
}

// For an unknown key gettext returns the key it was given, singular for 1 and plural otherwise; -3
// counts as 3 and gives the plural key.
TEST(I18nText, PluralWithoutACatalogShowsTheKeys) {
  EXPECT_EQ(i18n::plural("x_no_such_count", "x_no_such_count_plural", 1), "x_no_such_count");
  EXPECT_EQ(i18n::plural("x_no_such_count", "x_no_such_count_plural", -3), "x_no_such_count_plural");
}

// The address is wrapped in a left-to-right isolate and the code in a first-strong one, at each
// occurrence; `fill_placeholder` adds no isolates. Filling "{link}" with "{link}" must end, so
// inserted text is not searched again.
TEST(I18nText, PlaceholdersAreFilledEverywhereAfterTranslation) {
  EXPECT_EQ(
      i18n::fill_code_and_address("Open {address} and enter {code}; again {code}.", "AB-12", "https://x/y"),
      "Open " + LRI + "https://x/y" + PDI + " and enter " + FSI + "AB-12" + PDI + "; again " + FSI + "AB-12" +
          PDI + ".");
  EXPECT_EQ(i18n::fill_code_and_address("no placeholders", "c", "a"), "no placeholders");
  EXPECT_EQ(i18n::fill_placeholder("Version {version} ({version})", "{version}", "2.0"), "Version 2.0 (2.0)");
  EXPECT_EQ(i18n::fill_placeholder("{link}", "{link}", "{link}"), "{link}");
}

TEST(I18nText, IsolateAndStripIsolatesFollowTheInterfaceDirection) {
  EXPECT_EQ(i18n::isolate("abc"), LRM + FSI + "abc" + PDI);
  EXPECT_EQ(i18n::strip_isolates(i18n::isolate("abc")), "abc");
  EXPECT_EQ(i18n::strip_isolates(i18n::isolate("")), "");
  // The default direction is shared by the whole process, so it is set back to left-to-right below
  // before other tests depend on it.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  EXPECT_EQ(i18n::isolate("abc"), RLM + FSI + "abc" + PDI);
  EXPECT_EQ(i18n::strip_isolates(i18n::isolate("abc")), "abc");
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);

  struct Case {
    std::string in, out;
  };
  // Stripping takes off one opening isolate, with the mark before it if there is one, and one
  // closing character at the end. That closing character goes even without an opening one: "x"
  // followed by PDI gives "x".
  const Case cases[] = {
      {LRI + "addr" + PDI, "addr"},
      {LRM + "plain", LRM + "plain"},  // a mark without an isolate after it stays
      {RLM + LRI + "x" + PDI, "x"},
      {FSI + FSI + "x" + PDI + PDI, FSI + "x" + PDI},  // one level only
      {"plain", "plain"},
      {"x" + PDI, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::strip_isolates(c.in), c.out);
}

// The last ordinary space becomes a no-break space, even at the very end of the text, but only if
// no no-break space follows it. So "a b", no-break space, "c" stays as it is, though it has an
// ordinary space earlier.
TEST(I18nText, BindLastWordJoinsTheLastTwoWords) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"word", "word"},
      {"", ""},
      {"one two three", "one two" + NBSP + "three"},
      {"one" + NBSP + "two", "one" + NBSP + "two"},
      {"a b" + NBSP + "c", "a b" + NBSP + "c"},  // the last space is already a no-break space
      {"trailing ", "trailing" + NBSP},
      {"Nimbet " + FSI + "2.1" + PDI + " is available",
       "Nimbet " + FSI + "2.1" + PDI + " is" + NBSP + "available"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::bind_last_word(c.in), c.out) << c.in;
}

// The language is compared as a whole subtag ending at "_", "-", "@" or the end of the name.
// "jav_ID" therefore gets the default dot and not the Japanese bar, and an unset locale gets the
// dot too.
TEST(I18nText, SeparatorByMessagesLanguage) {
  struct Case {
    std::optional<std::string> locale;
    const char* separator;
  };
  const Case cases[] = {
      {"ja_JP.UTF-8", " \uFF5C "}, {"ja", " \uFF5C "},   {"zh_CN.UTF-8", " \uFF0F "},
      {"zh-TW", " \uFF0F "},       {"zh@x", " \uFF0F "}, {"jav_ID", " \u00B7 "},
      {"en_US.UTF-8", " \u00B7 "}, {"C", " \u00B7 "},    {std::nullopt, " \u00B7 "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(i18n::separator_for(c.locale), c.separator) << c.locale.value_or("<unset>");
}

// Empties are dropped before counting, so {"", "a", ""} is a single item and comes back without
// isolates. With two or more items, the flag set to true leaves them bare and false wraps each
// one.
TEST(I18nText, JoinListDropsEmptiesAndIsolatesOnlyTwoOrMore) {
  ScopedLocale ja(LC_MESSAGES, "ja_JP.UTF-8");
  ASSERT_TRUE(ja.ok()) << "the ja_JP.UTF-8 locale is installed";
  const std::string bar = " \uFF5C ";
  EXPECT_EQ(i18n::join_list({"a", "b"}, false), FSI + "a" + PDI + bar + FSI + "b" + PDI);
  EXPECT_EQ(i18n::join_list({"a", "", "b"}, true), "a" + bar + "b");
  EXPECT_EQ(i18n::join_list({"", "a", ""}, false), "a");
  EXPECT_EQ(i18n::join_list({}, false), "");
  // Set on top of the Japanese guard; at the end of the test this one goes first, then the other
  // restores the original locale.
  ScopedLocale en(LC_MESSAGES, "en_US.UTF-8");
  ASSERT_TRUE(en.ok());
  EXPECT_EQ(i18n::join_list({"Offline", "3 unread"}, true), "Offline \u00B7 3 unread");
}

// The first name that is neither empty nor a C locale is taken, cut at its codeset or modifier,
// with "_" turned into "-": "en_GB@euro" gives "en-GB". ".UTF-8" has nothing left after the cut
// and is passed over.
TEST(I18nText, FirstUsableLanguageSkipsTheCLocales) {
  struct Case {
    std::vector<const char*> names;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"de_AT.UTF-8", "de_AT", "de", "C"}, "de-AT"},
      {{"C.UTF-8", "C", "POSIX"}, std::nullopt},
      {{"", "C", "en_GB@euro"}, "en-GB"},
      {{".UTF-8", "pt_BR"}, "pt-BR"},
      {{"sr_RS@latin"}, "sr-RS"},
      {{}, std::nullopt},
  };
  // Taken by value so the terminating null can be appended; the function receives only a pointer
  // and has no count. The empty case is thus a list holding just the null.
  for (auto c : cases) {
    c.names.push_back(nullptr);
    EXPECT_EQ(i18n::first_usable_language(c.names.data()), c.expected);
  }
}

// The answer follows changes to the environment within one process. The C step sets LC_ALL as
// well, so that neither variable offers a usable language.
TEST(I18nText, PreferredLanguageFollowsTheLanguageList) {
  g_setenv("LANGUAGE", "pt_BR:pt", TRUE);
  EXPECT_EQ(i18n::preferred_language(), "pt-BR");
  g_setenv("LANGUAGE", "C", TRUE);
  g_setenv("LC_ALL", "C", TRUE);
  EXPECT_EQ(i18n::preferred_language(), std::nullopt);
  // The environment outlives the test, so LC_ALL is removed and LANGUAGE set to English for
  // whatever runs next.
  g_unsetenv("LC_ALL");
  g_setenv("LANGUAGE", "en", TRUE);
}

}  // namespace
