// Working out the inbox list model's changes from two listings.
#include "ui/inbox/listing.hpp"

#include <algorithm>

namespace nimbet::ui {

// Flattens a page or an index into a listing, then compares two listings to find the list model's
// changes. The functions share no state, but they rely on the listing's rules: section counts add
// up to the number of ids, and ids fall within each section, which the binary searches need.
// listing_changes trims the rows common to both ends, checks those kept rows for changed read
// state or section, and last tests whether the section starts moved as the stretch implies.
Listing listing_of(const InboxPage& page) {
  Listing out;
  for (const auto& [section, rows] : page.sections) {
    out.sections.emplace_back(section, rows.size());
    for (const auto& r : rows) {
      out.ids.push_back(r.id);
      out.unread.push_back(!r.read);
    }
  }
  return out;
}

Listing listing_of(const InboxIndex& index) {
  // Copies just the fields the overload for temporaries reads; a further field used there has to
  // be copied here too.
  InboxIndex copy;
  copy.ids = index.ids;
  copy.sections = index.sections;
  copy.read_watermark = index.read_watermark;
  return listing_of(std::move(copy));
}

// Takes the ids and leaves the rest of the index usable: the loader still compares it and makes
// the page from it afterwards. The explicit clear makes the ids surely empty, which a move alone
// does not promise.
Listing listing_of(InboxIndex&& index) {
  Listing out;
  out.ids = std::move(index.ids);
  index.ids.clear();
  out.sections = index.sections;
  out.unread.assign(out.ids.size(), true);
  if (!index.read_watermark) return out;
  // Newest first in each section: the read rows of a section are the ones after its unread ones.
  const std::int64_t watermark = *index.read_watermark;
  std::size_t start = 0;
  for (const auto& [section, n] : out.sections) {
    const auto first = out.ids.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = first + static_cast<std::ptrdiff_t>(n);
    // Finds the first id not above the watermark: with ids 9, 7, 5, 3 and watermark 5, rows 9 and
    // 7 stay unread while 5 and 3 become read.
    const auto read = std::lower_bound(first, last, watermark, [](std::int64_t a, std::int64_t b) { return a > b; });
    std::fill(out.unread.begin() + (read - out.ids.begin()), out.unread.begin() + static_cast<std::ptrdiff_t>(start + n),
              false);
    start += n;
  }
  return out;
}

InboxPage page_without_rows(const InboxIndex& index) { return InboxPage{static_cast<const InboxSummary&>(index)}; }

// With sections of 2 and 3 rows, position 2 gives the span 2 to 5. A position past the last row
// gives an empty span at the total, here 5 to 5.
SectionSpan section_at(const Listing& listing, std::size_t position) {
  std::size_t start = 0;
  for (const auto& [section, n] : listing.sections) {
    if (position < start + n) return {section, start, start + n};
    start += n;
  }
  return {DaySection::Earlier, start, start};
}

std::optional<std::size_t> position_in(const Listing& listing, std::int64_t id) {
  std::size_t start = 0;
  for (const auto& [section, n] : listing.sections) {
    const auto first = listing.ids.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = first + static_cast<std::ptrdiff_t>(n);
    const auto it = std::lower_bound(first, last, id, [](std::int64_t a, std::int64_t b) { return a > b; });
    // The search stops at the first id not above the wanted one, so a missing id lands on a
    // smaller neighbour or the section's end; both are ruled out here.
    if (it != last && *it == id) return static_cast<std::size_t>(it - listing.ids.begin());
    start += n;
  }
  return std::nullopt;
}

namespace {

// The starts of the sections with their kinds.
std::vector<std::pair<DaySection, std::size_t>> starts_of(const Listing& listing) {
  std::vector<std::pair<DaySection, std::size_t>> out;
  std::size_t start = 0;
  for (const auto& [section, n] : listing.sections) {
    out.emplace_back(section, start);
    start += n;
  }
  return out;
}

}  // namespace

// Each run replaces as many rows as it removes, so later positions stay valid while runs are
// applied in order. Positions 5, 3, 4, 4, 9 become a run of three at 3 and a run of one at 9.
std::vector<ListChange> replacement_runs(std::vector<std::size_t> positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::vector<ListChange> runs;
  for (std::size_t p : positions) {
    if (!runs.empty() && runs.back().position + runs.back().added == p) {
      ++runs.back().removed;
      ++runs.back().added;
    } else {
      runs.push_back({p, 1, 1});
    }
  }
  return runs;
}

ListingChanges listing_changes(const Listing& before, const Listing& after, bool same_read_state) {
  ListingChanges out;
  const std::size_t n_before = before.ids.size();
  const std::size_t n_after = after.ids.size();
  const std::size_t shorter = std::min(n_before, n_after);
  std::size_t head = 0;
  while (head < shorter && before.ids[head] == after.ids[head]) ++head;
  // The tail may not reach into the head, or a row would be counted twice and the subtractions
  // below would wrap. From 9, 7, 5, 3 to 9, 8, 5, 3 the head is 1 and the tail 2, so one row goes
  // and one comes at position 1.
  std::size_t tail = 0;
  while (tail < shorter - head && before.ids[n_before - 1 - tail] == after.ids[n_after - 1 - tail]) ++tail;
  const std::size_t removed = n_before - head - tail;
  const std::size_t added = n_after - head - tail;
  if (removed > 0) out.stretch.push_back({head, removed, 0});
  if (added > 0) out.stretch.push_back({head, 0, added});

  // Kept rows: the same id at the start and at the end; their unread bits are compared one by one,
  // their sections a run of equal sections at a time.
  std::vector<std::size_t> changed;
  auto compare = [&](std::size_t at_before, std::size_t at_after, std::size_t length) {
    for (std::size_t i = 0; i < length && !same_read_state; ++i) {
      if (before.unread[at_before + i] != after.unread[at_after + i]) changed.push_back(at_after + i);
    }
    // Equal sections at equal positions put each kept row in the same section as before.
    if (before.sections == after.sections && at_before == at_after) return;
    for (std::size_t i = 0; i < length;) {
      const SectionSpan was = section_at(before, at_before + i);
      const SectionSpan is = section_at(after, at_after + i);
      // The longest step that stays inside one section on both sides. It is at least 1 only while
      // the section counts cover the ids; otherwise the loop would not advance.
      const std::size_t run = std::min({was.end - (at_before + i), is.end - (at_after + i), length - i});
      if (was.section != is.section) {
        for (std::size_t k = 0; k < run; ++k) changed.push_back(at_after + i + k);
      }
      i += run;
    }
  };
  compare(0, 0, head);
  compare(n_before - tail, n_after - tail, tail);
  // A row that changed both its unread bit and its section is in the list twice; replacement_runs
  // merges the two.
  out.replaced = replacement_runs(std::move(changed));

  // The section starts of `before`, carried through the stretch, against those of `after`.
  std::vector<std::pair<DaySection, std::size_t>> moved;
  for (auto [section, start] : starts_of(before)) {
    // A section that began inside the removed rows has no start that can be carried over, so the
    // move is reported at once.
    if (start > head && start < head + removed) {
      out.sections_moved = true;
      return out;
    }
    // A start right at the head stays, which gives rows inserted there to that section. Later
    // starts shift: with head 0, one row removed and two added, a start of 2 becomes 3.
    if (start >= head + removed && start > head) start = start - removed + added;
    // A section the stretch emptied gives way to the one after it.
    if (!moved.empty() && moved.back().second == start) moved.pop_back();
    moved.emplace_back(section, start);
  }
  // Kinds and starts must both match, so a section that newly appears or vanishes against the
  // carried starts also counts as moved.
  out.sections_moved = moved != starts_of(after);
  return out;
}

}  // namespace nimbet::ui
