/*
 * Turns incoming text into the validated types, or into a ConversionError naming the rule that was
 * broken. Every from_str follows one path: test its rules in order, return at the first failure,
 * and only then copy the text into the private constructor. The helpers supply the compiled
 * patterns, the code point count and the messages, whose exact wording the tests compare.
 */
#include "api/validated.hpp"

#include <regex>

namespace nimbet::api {

namespace {

constexpr std::string_view kTimeOfDayPattern = "^([01][0-9]|2[0-3]):[0-5][0-9]$";
constexpr std::string_view kWebPathPattern = "^/";

// Compiled on first use; static initialisation is thread-safe, so concurrent first uses share one
// value. A failure to compile these fixed patterns would be a defect and terminates.
const std::regex& time_of_day_pattern() {
  static const std::regex TIME_OF_DAY_PATTERN(kTimeOfDayPattern.data(), kTimeOfDayPattern.size(),
                                              std::regex::ECMAScript);
  return TIME_OF_DAY_PATTERN;
}

const std::regex& web_path_pattern() {
  static const std::regex WEB_PATH_PATTERN(kWebPathPattern.data(), kWebPathPattern.size(),
                                           std::regex::ECMAScript);
  return WEB_PATH_PATTERN;
}

// regex_search accepts a match anywhere, so the anchors in the pattern decide how much of the text
// is held to it: both ends for a time, the first character alone for a path.
bool searches(const std::regex& pattern, std::string_view text) {
  return std::regex_search(text.begin(), text.end(), pattern);
}

ConversionError longer_than(std::size_t max) {
  return ConversionError{"longer than " + std::to_string(max) + " characters"};
}

ConversionError no_match(std::string_view pattern) {
  std::string m = "doesn't match pattern \"";
  m += pattern;
  m += '"';
  return ConversionError{std::move(m)};
}

}  // namespace

std::string to_string(const ConversionError& e) { return e.message; }

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character: "é" is C3 A9, of which C3 counts and A9
  // doesn't, giving 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::expected<ShortText, ConversionError> ShortText::from_str(std::string_view text) {
  if (count_code_points(text) > 100) return std::unexpected(longer_than(100));
  return ShortText(std::string(text));
}

std::expected<NonEmptyName, ConversionError> NonEmptyName::from_str(std::string_view text) {
  std::size_t n = count_code_points(text);
  if (n > 255) return std::unexpected(longer_than(255));
  if (n < 1) return std::unexpected(ConversionError{"shorter than 1 characters"});
  return NonEmptyName(std::string(text));
}

std::expected<TimeOfDay, ConversionError> TimeOfDay::from_str(std::string_view text) {
  if (!searches(time_of_day_pattern(), text)) return std::unexpected(no_match(kTimeOfDayPattern));
  return TimeOfDay(std::string(text));
}

std::expected<WebPath, ConversionError> WebPath::from_str(std::string_view text) {
  // Length goes first, so an overlong text without a leading "/" is reported as too long.
  if (count_code_points(text) > 2048) return std::unexpected(longer_than(2048));
  if (!searches(web_path_pattern(), text)) return std::unexpected(no_match(kWebPathPattern));
  return WebPath(std::string(text));
}

}  // namespace nimbet::api
