// The store's records: notifications as the core keeps them, the inbox filter, the facet counts,
// the operations and watermarks of a sync page, and the overlay of writes in flight.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/enums.hpp"
#include "api/sync.hpp"
#include "api/timestamp.hpp"

namespace nimbet {

using api::Priority;

// A wall-clock point in time: whole seconds since the Unix epoch (negative before it) and the
// nanoseconds after that second, 0 to 999,999,999; the same shape as the service's instants.
using TimePoint = api::Timestamp;

// Signed whole milliseconds since the epoch to the point in time; exact over the whole 64-bit range.
TimePoint millis_to_time(std::int64_t millis);
// The point in time as signed whole milliseconds since the epoch, cut towards the epoch; a magnitude
// beyond the 64-bit range is stored as the largest one.
std::int64_t time_to_millis(TimePoint t);

// A stored priority text: one of the five wire texts gives that priority, anything else normal.
Priority parse_priority(std::string_view text);

struct NotificationRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> source_id;
  TimePoint date;
  std::string application;
  std::string event;
  std::optional<std::string> description;
  std::optional<std::string> url;
  Priority priority = Priority::normal;
  bool read = false;
  bool operator==(const NotificationRecord&) const = default;

  // The service's notification as the core keeps it: the fields taken over, not read.
  static NotificationRecord from_api(const api::Notification& n);
};

enum class InboxFolder : std::uint8_t { Inbox, Unread };

struct InboxFilter {
  InboxFolder folder = InboxFolder::Inbox;
  std::vector<std::string> applications{};  // in selection order
  std::vector<Priority> priorities{};       // in selection order
  std::string search_text{};                // empty when not searching
  bool operator==(const InboxFilter&) const = default;
};

struct StoreFacets {
  std::vector<std::pair<std::string, std::int64_t>> applications;  // most rows first, then by name
  std::vector<std::pair<Priority, std::int64_t>> priorities;       // highest priority first
  std::int64_t total = 0;
  std::int64_t unread = 0;
  bool operator==(const StoreFacets&) const = default;
};

// The starts of the two newest day sections of a listing (today, then yesterday).
using DayStarts = std::pair<TimePoint, TimePoint>;

// The ids of a listing in day sections, 8 bytes a row: the rows dated at or after the first day start,
// then those at or after the second, then the older ones, each section newest first. Without day
// starts every row is in the last section.
struct SectionedIds {
  std::vector<std::int64_t> ids;
  std::array<std::size_t, 3> sizes{};  // the rows of each section, in order
  std::size_t unread = 0;              // rows not read
  // The effective read watermark of the query: a row is read when this is present and the id at or below it.
  std::optional<std::int64_t> read_watermark;
  bool operator==(const SectionedIds&) const = default;
};

// One operation of a sync page as the store applies it.
struct StoreOp {
  std::optional<NotificationRecord> notification = std::nullopt;  // present for upserts
  std::string entity;                              // only "notification" is applied
  std::string op;                                  // "upsert" or "delete"; others are skipped
  std::int64_t id = 0;
};

// The watermarks of one sync page.
struct StoreSyncMeta {
  std::optional<std::int64_t> read_watermark = std::nullopt;
  std::optional<std::int64_t> delete_watermark = std::nullopt;
  std::optional<std::int64_t> min_id = std::nullopt;
};

// The user's writes in flight, which every query applies to the committed rows.
struct PendingWrites {
  std::map<std::uint64_t, std::int64_t> pending_reads;        // sequence number -> read watermark
  std::map<std::uint64_t, std::int64_t> pending_delete_alls;  // sequence number -> delete watermark
  std::set<std::int64_t> pending_deletes;                      // single ids
  std::uint64_t next_seq = 0;                                  // shared by both maps, never reused
};

// The highest of the stored read watermark and every mark-all-read in flight; absent when neither is.
std::optional<std::int64_t> effective_read_watermark(std::optional<std::int64_t> stored,
                                                     const PendingWrites& pending);

}  // namespace nimbet
