// Fuzz harness: the four validated texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/validated.hpp"
#include "property.hpp"

using nimbet::fuzz::require;

namespace {

// Works out independently which verdict each validated text type should give, and demands the very
// same message from the library. The harness counts code points and matches the time pattern by
// hand, then compares through outcome(), which also checks that accepted text comes back
// unchanged.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuations (10xxxxxx): C3 A9 gives 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool digit_in(char c, char low, char high) { return c >= low && c <= high; }

bool time_of_day(std::string_view s) {
  // The size test comes first, so the fixed indexes below stay in range.
  if (s.size() != 5 || s[2] != ':') return false;
  const bool hour = (digit_in(s[0], '0', '1') && digit_in(s[1], '0', '9')) ||
                    (s[0] == '2' && digit_in(s[1], '0', '3'));
  return hour && digit_in(s[3], '0', '5') && digit_in(s[4], '0', '9');
}

// The outcome of a validation: "ok" with the text kept unchanged, or the error's message.
template <class R>
std::string outcome(const R& r, std::string_view text) {
  if (!r) return r.error().message;
  require(r->str() == text, "a valid text is kept unchanged", text);
  return "ok";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t n = code_points(text);
  require(nimbet::api::count_code_points(text) == n, "code points are counted", text);
  using namespace nimbet::api;
  require(outcome(ShortText::from_str(text), text) == (n > 100 ? "longer than 100 characters" : "ok"),
          "short text", text);
  // A name of 255 code points passes, 256 is too long.
  require(outcome(NonEmptyName::from_str(text), text) ==
              (n > 255 ? "longer than 255 characters" : n == 0 ? "shorter than 1 characters" : "ok"),
          "non-empty name", text);
  require(outcome(TimeOfDay::from_str(text), text) ==
              (time_of_day(text) ? "ok" : "doesn't match pattern \"^([01][0-9]|2[0-3]):[0-5][0-9]$\""),
          "time of day", text);
  // Length is judged before the slash: 3000 letters without one must report the length.
  require(outcome(WebPath::from_str(text), text) == (n > 2048                 ? "longer than 2048 characters"
                                                     : !text.starts_with('/') ? "doesn't match pattern \"^/\""
                                                                              : "ok"),
          "web path", text);
  return 0;
}
