// The clock-format reading: portal, GNOME schema and locale, and the watch of the source that answered.
#include <gtest/gtest.h>

#include <clocale>

#include "desktop_support.hpp"
#include "seams/clock_format.hpp"

namespace nimbet::seams {
namespace {

using namespace nimbet::testing;

TEST(ClockFormatParse, TextsAndNestedVariants) {
  EXPECT_EQ(clock_format::parse_text("12h"), ClockFormat::TwelveHour);
  EXPECT_EQ(clock_format::parse_text("24h"), ClockFormat::TwentyFourHour);
  // The match is exact: upper case, a bare number and a leading space each give no value rather
  // than a near guess.
  for (const char* no : {"12H", "", "24", " 24h"}) EXPECT_FALSE(clock_format::parse_text(no)) << no;

  // New variants are floating. Sinking the outer one takes ownership of it, and it holds the two
  // levels inside, so the single unref below releases the whole chain.
  GVariant* nested =
      g_variant_ref_sink(g_variant_new_variant(g_variant_new_variant(g_variant_new_string("12h"))));
  EXPECT_EQ(clock_format::parse_variant(nested), ClockFormat::TwelveHour);
  GVariant* number = g_variant_ref_sink(g_variant_new_variant(g_variant_new_int32(24)));
  EXPECT_FALSE(clock_format::parse_variant(number));
  g_variant_unref(nested);
  g_variant_unref(number);
}

TEST(ClockFormatLocale, TheMarkerMustOccurInTheTimeText) {
  EXPECT_EQ(clock_format::from_locale_texts("13:00:00", "PM"), ClockFormat::TwentyFourHour);
  EXPECT_EQ(clock_format::from_locale_texts("01:00:00 PM", "PM"), ClockFormat::TwelveHour);
  // The empty string occurs in every text, so a bare substring search would answer twelve-hour
  // here. A locale without a marker has to come out as 24-hour.
  EXPECT_EQ(clock_format::from_locale_texts("13:00:00", ""), ClockFormat::TwentyFourHour);

  // setlocale returns a pointer to storage that a later call may overwrite, so the name is copied
  // into a string before the locale is changed.
  std::string saved = std::setlocale(LC_TIME, nullptr);
  ASSERT_TRUE(std::setlocale(LC_TIME, "en_US.UTF-8"));
  EXPECT_EQ(clock_format::from_locale(), ClockFormat::TwelveHour);
  ASSERT_TRUE(std::setlocale(LC_TIME, "de_DE.UTF-8"));
  EXPECT_EQ(clock_format::from_locale(), ClockFormat::TwentyFourHour);
  std::setlocale(LC_TIME, saved.c_str());
}

// The GNOME interface schema of the system, in the memory settings backend of this process.
class ClockFormatWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schemas_ =
        g_settings_schema_source_new_from_directory("/usr/share/glib-2.0/schemas", nullptr, FALSE, nullptr);
    ASSERT_NE(schemas_, nullptr);
    // Looking the schema up by hand gives null when it is not installed, which the assertion turns
    // into a test failure. g_settings_new would end the whole process instead.
    GSettingsSchema* schema = g_settings_schema_source_lookup(schemas_, "org.gnome.desktop.interface", FALSE);
    ASSERT_NE(schema, nullptr);
    settings_ = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    set("12h");
  }
  void TearDown() override {
    // The value lives in the backend and outlasts settings_, so the key is reset while there is
    // still an object to reach it through.
    g_settings_reset(settings_, "clock-format");
    g_object_unref(settings_);
    g_settings_schema_source_unref(schemas_);
  }
  void set(const char* v) { g_settings_set_string(settings_, "clock-format", v); }
  // The portal is enabled in each watch, so whether one answers depends on the test having started
  // the fake. SetUp leaves the schema at "12h", which lets a test tell a schema answer from a
  // portal that says "24h".
  std::unique_ptr<ClockFormatWatch> watch(bool with_schema = true) {
    return ClockFormatWatch::create({.portal = true, .schemas = with_schema ? schemas_ : nullptr});
  }

  GSettingsSchemaSource* schemas_ = nullptr;
  GSettings* settings_ = nullptr;
};

TEST_F(ClockFormatWatchTest, PortalReadAnswersWhenReadOneFails) {
  auto portal = start_fake_portal(R"({"settings": {"ReadOne": {"error": "old portal"},
                                                   "Read": {"value": "24h", "depth": 2}}})");
  ASSERT_TRUE(portal);
  auto w = watch();
  EXPECT_EQ(w->source(), ClockFormatWatch::Source::Portal);
  EXPECT_TRUE(w->twenty_four_hour());
  auto calls = fake_portal_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "ReadOne");
  EXPECT_EQ(calls[1].first, "Read");
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  // The "&s" format lends pointers into the variant instead of copying, so ns and key have to be
  // compared before free_portal_calls runs.
  g_variant_get(calls[1].second, "(&s&s)", &ns, &key);
  EXPECT_STREQ(ns, "org.gnome.desktop.interface");
  EXPECT_STREQ(key, "clock-format");
  free_portal_calls(calls);
}

TEST_F(ClockFormatWatchTest, UnusablePortalTextsLeaveTheAnswerToTheSchema) {
  for (const char* text : {"12H", ""}) {
    // Doubled braces are std::format's way to write literal ones, and {0} puts the same text into
    // both replies. Neither method then offers a usable value.
    auto portal = start_fake_portal(std::format(
        R"({{"settings": {{"ReadOne": {{"value": "{0}"}},
                           "Read": {{"value": "{0}", "depth": 2}}}}}})",
        text));
    ASSERT_TRUE(portal);
    auto w = watch();
    EXPECT_EQ(w->source(), ClockFormatWatch::Source::GSettings) << text;
    EXPECT_FALSE(w->twenty_four_hour()) << text;
  }
}

TEST_F(ClockFormatWatchTest, AStalledPortalIsGivenUpAfterAboutOneSecond) {
  auto portal = start_fake_portal(R"({"settings": {"ReadOne": {"stall": 5}, "Read": {"stall": 5}}})");
  ASSERT_TRUE(portal);
  auto start = std::chrono::steady_clock::now();
  auto w = watch();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 3s);
  // The lower bound shows that the watch did wait for the portal instead of passing it over. The
  // upper one leaves room for a slow machine.
  EXPECT_GE(took, 900ms);
  EXPECT_EQ(w->source(), ClockFormatWatch::Source::GSettings);
  EXPECT_FALSE(w->twenty_four_hour());
}

TEST_F(ClockFormatWatchTest, LaterSettingChangedTellsListenersOnlyOfChanges) {
  auto portal = start_fake_portal(R"({"settings": {"ReadOne": {"value": "24h"}}})");
  ASSERT_TRUE(portal);
  auto w = watch();
  ASSERT_EQ(w->source(), ClockFormatWatch::Source::Portal);
  std::vector<bool> heard;
  w->connect([&](bool v) { heard.push_back(v); });
  // The value passed in is floating and g_variant_new takes it over, so the callers below have
  // nothing to release.
  auto emit = [](const char* key, GVariant* value) {
    fake_portal_emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
                     g_variant_new("(ssv)", "org.gnome.desktop.interface", key, value));
  };
  emit("clock-format", g_variant_new_string("24h"));          // same value
  emit("font-name", g_variant_new_string("12h"));             // another key
  emit("clock-format", g_variant_new_string("12H"));          // unusable
  emit("clock-format", g_variant_new_variant(g_variant_new_string("12h")));
  ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
  // The three signals to be ignored were sent before the real change, so they have been delivered
  // by the time it is heard. The extra pumping would bring out a surplus notification as a second
  // entry.
  pump_for(200ms);
  EXPECT_EQ(heard, std::vector<bool>{false});
  EXPECT_FALSE(w->twenty_four_hour());
}

TEST_F(ClockFormatWatchTest, WithoutPortalTheSchemaIsWatched) {
  auto w = watch();
  ASSERT_EQ(w->source(), ClockFormatWatch::Source::GSettings);
  std::vector<bool> heard;
  w->connect([&](bool v) { heard.push_back(v); });
  set("24h");
  set("24h");
  set("12h");
  pump_for(200ms);
  // The start value is "12h", so the first "24h" is a change, the second is not, and "12h" is a
  // change again: three writes, two notifications.
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(ClockFormatWatchTest, WithoutPortalOrSchemaTheLocaleDecidesAndSaysSoOnce) {
  LogCapture log;
  std::string saved = std::setlocale(LC_TIME, nullptr);
  ASSERT_TRUE(std::setlocale(LC_TIME, "en_US.UTF-8"));
  auto w = watch(false);
  // The locale is put back before the answer is checked, so the expected twelve-hour result is the
  // one read while en_US was in force.
  std::setlocale(LC_TIME, saved.c_str());
  EXPECT_EQ(w->source(), ClockFormatWatch::Source::Locale);
  EXPECT_FALSE(w->twenty_four_hour());
  EXPECT_EQ(log.count(G_LOG_LEVEL_DEBUG,
                      "no org.gnome.desktop.interface schema — clock times follow the locale"),
            1);
}

}  // namespace
}  // namespace nimbet::seams
