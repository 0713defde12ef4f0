// Merging store changes and bringing facet counts over them.
#include "store/change.hpp"

#include <algorithm>
#include <iterator>

namespace nimbet {

void StoreChange::append(StoreChange next) {
  // An empty change has no start of its own and takes that of `next`: 0 to 0 followed by 4 to 5
  // becomes 4 to 5, while 3 to 4 followed by 4 to 5 becomes 3 to 5.
  if (empty()) from = next.from;
  to = next.to;
  // Rows are not cancelled against each other: one that came earlier and goes now ends up in both
  // lists, and its counts add up to nothing in apply_change.
  gone.insert(gone.end(), std::make_move_iterator(next.gone.begin()), std::make_move_iterator(next.gone.end()));
  came.insert(came.end(), std::make_move_iterator(next.came.begin()), std::make_move_iterator(next.came.end()));
  watermark_moved = watermark_moved || next.watermark_moved;
  whole = whole || next.whole;
}

std::vector<std::int64_t> StoreChange::ids() const {
  std::vector<std::int64_t> out;
  out.reserve(gone.size() + came.size());
  for (const RowFacts& r : gone) out.push_back(r.id);
  for (const RowFacts& r : came) out.push_back(r.id);
  std::sort(out.begin(), out.end());
  // `unique` drops only neighbouring duplicates, hence the sort before it.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// Adds `delta` to the count of `key`, dropping an entry that reaches nothing.
template <class K>
void add(std::vector<std::pair<K, std::int64_t>>& counts, const K& key, std::int64_t delta) {
  auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == key; });
  // The new entry may be negative for a moment: a row of a new application that came and went
  // within a merged change is counted -1 first, then +1, which removes the entry.
  if (it == counts.end()) {
    counts.emplace_back(key, delta);
    return;
  }
  it->second += delta;
  if (it->second == 0) counts.erase(it);
}

}  // namespace

bool apply_change(StoreFacets& facets, bool& unread_known, const StoreChange& change) {
  // Returns before any count is touched.
  if (change.whole) return false;
  auto count = [&](const RowFacts& r, std::int64_t delta) {
    add(facets.applications, r.application, delta);
    add(facets.priorities, r.priority, delta);
    facets.total += delta;
    if (r.unread) facets.unread += delta;
  };
  for (const RowFacts& r : change.gone) count(r, -1);
  for (const RowFacts& r : change.came) count(r, +1);
  // Only ever cleared here; setting it again after a recount is up to the caller.
  if (change.watermark_moved) unread_known = false;
  // In the order of the count query: most rows first, then by name; highest priority first.
  std::sort(facets.applications.begin(), facets.applications.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::sort(facets.priorities.begin(), facets.priorities.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  return true;
}

}  // namespace nimbet
