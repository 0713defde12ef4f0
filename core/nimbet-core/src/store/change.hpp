// What one change of the store did to its visible notifications, as it tells its change listeners:
// the rows that went out of view and those that came into it (a row changed in place does both), and
// whether the effective read watermark moved; or that the change is not told row by row. Changes
// are numbered as they are made, so that counts taken at one number can be brought up to a later one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "store/records.hpp"

namespace nimbet {

// What the facet counts know of one visible notification.
struct RowFacts {
  std::int64_t id = 0;
  std::string application;
  Priority priority = Priority::normal;
  bool unread = false;
  bool operator==(const RowFacts&) const = default;
};

struct StoreChange {
  // The store's changes made before it and after it: it covers the changes numbered `from + 1` to `to`.
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  // Rows visible before and not after, with what they were; rows visible after and not before, with
  // what they are. A row changed in place is in both.
  std::vector<RowFacts> gone = {};
  std::vector<RowFacts> came = {};
  // The effective read watermark moved: rows not listed may have turned read or unread.
  bool watermark_moved = false;
  // Rows changed that are not listed (a wipe, a prune by watermark, a delete-all in flight).
  bool whole = false;

  bool empty() const { return from == to; }
  // The later change `next` (which starts where this one ends) added to this one.
  void append(StoreChange next);
  // The ids of `gone` and `came`, sorted, each once.
  std::vector<std::int64_t> ids() const;
};

// Brings counts of every visible notification over the change: false when the change is not told row
// by row and the counts are to be taken again. The unread count is left as it is when the watermark
// moved: `unread_known` turns false then, and it is to be counted again.
bool apply_change(StoreFacets& facets, bool& unread_known, const StoreChange& change);

}  // namespace nimbet
