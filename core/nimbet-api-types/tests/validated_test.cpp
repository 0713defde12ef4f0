/*
 * Runs sample texts through the validated text types and compares the outcome, "ok" or the error
 * message, with an expected string. This pins the exact message wording as well as the decision to
 * accept or refuse. An accepted text must also come back unchanged from str().
 */
#include <gtest/gtest.h>

#include <string>

#include "api/validated.hpp"

namespace nimbet::api {
namespace {

// Here n counts copies, not bytes: in UTF-8, 100 copies of "é" are 200 bytes but 100 code points.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

template <class T>
std::string outcome(std::string_view text) {
  auto r = T::from_str(text);
  if (!r) return r.error().message;
  EXPECT_EQ(r->str(), text);  // copied unchanged
  return "ok";
}

const std::string kTimePattern = "doesn't match pattern \"^([01][0-9]|2[0-3]):[0-5][0-9]$\"";
const std::string kPathPattern = "doesn't match pattern \"^/\"";

TEST(ValidatedTexts, LengthsCountCodePointsAndTestsRunInOrder) {
  struct Case {
    std::string (*check)(std::string_view);
    std::string text;
    std::string expected;
  };
  // The limits are probed from both sides. "/" plus 2047 "ä" is exactly 2048 characters although
  // it takes 4095 bytes, while "/" plus 2048 "a" is one character too long.
  const Case cases[] = {
      {outcome<ShortText>, repeat("é", 100), "ok"},
      {outcome<ShortText>, repeat("a", 101), "longer than 100 characters"},
      {outcome<ShortText>, "", "ok"},
      {outcome<NonEmptyName>, repeat("x", 300), "longer than 255 characters"},
      {outcome<NonEmptyName>, repeat("ü", 255), "ok"},
      {outcome<NonEmptyName>, "", "shorter than 1 characters"},
      {outcome<NonEmptyName>, " ", "ok"},
      {outcome<WebPath>, "/", "ok"},
      {outcome<WebPath>, "", kPathPattern},
      {outcome<WebPath>, "settings/", kPathPattern},
      {outcome<WebPath>, "/" + repeat("a", 2048), "longer than 2048 characters"},
      {outcome<WebPath>, "/" + repeat("ä", 2047), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.expected) << c.text.substr(0, 20);
}

TEST(ValidatedTexts, TimeOfDayPatternIsAnchoredAtBothEnds) {
  for (std::string_view ok : {"00:00", "23:59", "07:30", "19:05"}) EXPECT_EQ(outcome<TimeOfDay>(ok), "ok") << ok;
  // The text ending in a newline is listed because some regex engines let $ match just before a
  // final newline.
  for (std::string_view bad : {"24:00", "7:30", "07:60", " 07:30", "07:30 ", "07:30\n", "", "07-30", "a07:30"}) {
    EXPECT_EQ(outcome<TimeOfDay>(bad), kTimePattern) << bad;
  }
}

}  // namespace
}  // namespace nimbet::api
