// Fuzz harness: the RFC 3339 timestamp reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "api/timestamp.hpp"
#include "property.hpp"

using nimbet::fuzz::require;

namespace {

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z in seconds since the epoch.
constexpr std::int64_t kFirst = -62135596800;
constexpr std::int64_t kPastLast = 253402300800;

// The instant in the reader's own form, in UTC with all nine digits of the fraction.
std::string utc_text(const nimbet::api::Timestamp& t) {
  const std::int64_t days = (t.seconds >= 0 ? t.seconds : t.seconds - 86399) / 86400;
  const std::int64_t in_day = t.seconds - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%09uZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(in_day / 3600),
                static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60), t.nanoseconds);
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = nimbet::api::parse_rfc3339(text);
  if (!t) {
    const std::string& e = t.error();
    require(e == "premature end of input" || e == "input contains invalid characters" ||
                e == "input is out of range" || e == "trailing input",
            "a refusal is one of the reader's texts", e);
    return 0;
  }
  require(t->nanoseconds < 1'000'000'000, "nanoseconds stay within the second", text);
  // A leap second on the last instant of 9999 is the first of year 10000.
  require(t->seconds >= kFirst - 86400 && t->seconds <= kPastLast + 86400, "years stay within range", text);
  (void)t->unix_millis();
  // The reader's own UTC form of the instant reads to the same instant.
  if (t->seconds >= kFirst && t->seconds < kPastLast) {
    const std::string utc = utc_text(*t);
    auto again = nimbet::api::parse_rfc3339(utc);
    require(again && *again == *t, "the UTC form reads to the same instant",
            std::string(text) + " -> " + utc);
  }
  // Letter case of the separators does not matter.
  std::string lower(text);
  for (char& c : lower) {
    if (c == 'T' || c == 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto relaxed = nimbet::api::parse_rfc3339(lower);
  require(relaxed && *relaxed == *t, "separators read in either case", text);
  return 0;
}
