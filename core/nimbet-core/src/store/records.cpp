/*
 * Converts between the forms a notification's data takes: stored milliseconds and time points,
 * service notifications and records, priority texts and enum values. It also merges the stored
 * read watermark with the marks still in flight. The functions share no state and depend only on
 * their arguments, so they can be called in any order.
 */
#include "store/records.hpp"

#include <algorithm>
#include <limits>

namespace nimbet {

TimePoint millis_to_time(std::int64_t millis) {
  // Floor division keeps every step inside 64 bits, the smallest value included.
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  // The remainder takes the sign of the dividend, so -1 ms gives seconds 0 and rest -1; the step
  // below turns that into second -1 and rest 999, which keeps the nanoseconds within 0 to
  // 999,000,000.
  if (rest < 0) {
    seconds -= 1;
    rest += 1000;
  }
  return TimePoint{seconds, static_cast<std::uint32_t>(rest * 1'000'000)};
}

namespace {
__extension__ using Wide = __int128;
}  // namespace

std::int64_t time_to_millis(TimePoint t) {
  constexpr Wide largest = std::numeric_limits<std::int64_t>::max();
  // The product needs 128 bits: seconds beyond about 9.2 billion, counted in nanoseconds, no
  // longer fit in 64.
  const Wide nanos = static_cast<Wide>(t.seconds) * 1'000'000'000 + t.nanoseconds;
  if (nanos >= 0) return static_cast<std::int64_t>(std::min<Wide>(nanos / 1'000'000, largest));
  // Negating before the division and the cap keeps both symmetric around zero: -1,500,000 ns gives
  // -1. The smallest result is therefore one above the smallest 64-bit value.
  return -static_cast<std::int64_t>(std::min<Wide>(-nanos / 1'000'000, largest));
}

NotificationRecord NotificationRecord::from_api(const api::Notification& n) {
  auto owned = [](std::string_view text) { return std::string(text); };
  return NotificationRecord{.id = n.id,
                            .source_id = n.source_id,
                            .date = n.date,
                            .application = std::string(n.application),
                            .event = std::string(n.event),
                            .description = n.description.transform(owned),
                            .url = n.url.transform(owned),
                            .priority = n.priority,
                            .read = false};
}

Priority parse_priority(std::string_view text) {
  if (text == "very_low") return Priority::very_low;
  if (text == "moderate") return Priority::moderate;
  if (text == "high") return Priority::high;
  if (text == "emergency") return Priority::emergency;
  return Priority::normal;
}

std::optional<std::int64_t> effective_read_watermark(std::optional<std::int64_t> stored,
                                                     const PendingWrites& pending) {
  std::optional<std::int64_t> out = stored;
  // The first pending mark stands in for an absent stored one; after that the highest wins, so
  // stored 10 with pending 7 and 15 gives 15.
  for (const auto& [seq, w] : pending.pending_reads) out = out ? std::max(*out, w) : w;
  return out;
}

}  // namespace nimbet
