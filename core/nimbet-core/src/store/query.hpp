// WHERE clauses of the inbox queries, built only from fixed texts and "?" placeholders with the
// values kept apart as bound parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"
#include "store/sqlite.hpp"

namespace nimbet {

struct Clauses {
  std::vector<std::string> clauses;
  std::vector<sqlite::Value> params;  // in the order of their placeholders

  void add(std::string clause, std::vector<sqlite::Value> values);
  void append(Clauses&& other);
  // "WHERE a AND b", or the empty text without clauses.
  std::string where() const;
};

// Above this many single deletes in flight the ids travel as one JSON array parameter, so a query
// never needs more host parameters than SQLite allows.
inline constexpr std::size_t inline_pending_delete_limit = 50;

// The ids as one JSON array text, for "SELECT value FROM json_each(?)".
std::string json_ids(std::span<const std::int64_t> ids);

// The overlay's clauses: rows covered by a delete-all or a single delete in flight are left out.
Clauses overlay_filter(const PendingWrites& pending);
// The filter's clauses, after the overlay's: unread folder, applications, priorities, search text.
Clauses build_filter(const InboxFilter& filter, std::optional<std::int64_t> effective_read_watermark);
// The search text as a LIKE pattern with '\' as the escape character: "%{}%" around the escaped text.
std::string like_pattern(std::string_view search_text);

}  // namespace nimbet
