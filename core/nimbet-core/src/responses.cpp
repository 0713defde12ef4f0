/*
 * Turns an HTTP answer into success or a NimbetError. A refusing status passes from expect_success
 * through decode_problem to read_problem, which takes the retry hint from the headers and then
 * tries the body as a strict problem, then as a lenient one, and otherwise reports it as
 * undecodable. White space around the hint is trimmed by whole code points, since some of it takes
 * two or three bytes in UTF-8.
 */
#include "responses.hpp"

#include <format>
#include <limits>
#include <utility>

#include "api/problem.hpp"
#include "api/read.hpp"
#include "url.hpp"

namespace nimbet {

namespace {

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at `text[i]`; its length in `len`, or 0 when it is malformed.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  len = 0;
  unsigned char c0 = b(0);
  // The high bits of the first byte give the length; a continuation byte such as 0x80 fits no case
  // and gives 0. U+3000 is e3 80 80: 0xe3 >> 4 is 0xe, so n is 3, and the loop builds 0x3, 0xc0,
  // then 0x3000.
  std::size_t n = c0 < 0x80 ? 1 : (c0 >> 5) == 0x6 ? 2 : (c0 >> 4) == 0xe ? 3 : (c0 >> 3) == 0x1e ? 4 : 0;
  // Must come before the loop, because `b` reads without a bounds check.
  if (n == 0 || i + n > text.size()) return 0;
  char32_t cp = n == 1 ? c0 : n == 2 ? (c0 & 0x1f) : n == 3 ? (c0 & 0x0f) : (c0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3f);
  }
  // Set only once the whole sequence has passed. Callers test `len`, not the result, since 0 is
  // also what a NUL byte decodes to.
  len = n;
  return cp;
}

std::string_view trim_unicode_space(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    std::size_t len = 0;
    char32_t c = decode_at(text, 0, len);
    if (len == 0 || !unicode_space(c)) break;
    text.remove_prefix(len);
  }
  for (;;) {
    if (text.empty()) return text;
    // Find the start of the last sequence: at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80; };
    while (start > 0 && text.size() - start < 4 && continuation(start)) --start;
    std::size_t len = 0;
    char32_t c = decode_at(text, start, len);
    // The sequence must end exactly at the end of the text. With the bytes 20 80 the search steps
    // back to the space, which has length 1, and 0 + 1 is not 2, so trimming stops.
    if (len == 0 || start + len != text.size() || !unicode_space(c)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::optional<std::uint64_t> parse_delay_seconds(std::string_view value) {
  return parse_unsigned_decimal(trim_unicode_space(value));
}

}  // namespace

std::optional<std::uint64_t> retry_after_hint(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    // Returns at the first match even when its value does not parse, so a date there gives no
    // hint.
    if (ascii_iequals(name, "retry-after")) return parse_delay_seconds(value);
  }
  return std::nullopt;
}

ProblemReading read_problem(const HttpResponse& response) {
  auto hint = retry_after_hint(response.headers);
  auto strict = api::read_json<api::Problem>(response.body);
  if (strict) return {NimbetError::from_problem(*strict, hint), true};
  auto lenient = api::read_json<api::RawProblem>(response.body);
  // A lenient record without a code cannot be mapped to an error kind, so it falls through to the
  // serialization failure.
  if (lenient && lenient->code) {
    return {NimbetError::from_problem_code(*lenient->code, lenient->detail.value_or(std::string()),
                                           std::move(lenient->invalid_params), hint),
            false};
  }
  // Reports the strict reader's error even if the lenient reader failed too; the hint is not
  // passed on here.
  return {NimbetError::serialization_failure(std::format("status {} with undecodable problem body: {}",
                                                         response.status, strict.error().message)),
          false};
}

NimbetError decode_problem(const HttpResponse& response) { return read_problem(response).error; }

NimbetResult<> expect_success(const HttpResponse& response) {
  if (is_success_status(response.status)) return {};
  return std::unexpected(decode_problem(response));
}

}  // namespace nimbet
