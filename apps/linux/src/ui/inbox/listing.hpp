// What the inbox list holds, as plain memory: the ordered ids of its rows (8 bytes a row), the day
// sections as row counts on them and one unread bit a row; and the changes of the list model that take
// one listing to the next, worked out from the ids alone: the changed stretch between the rows that
// stayed at either end, and the rows whose unread state or day section changed in place.
//
//   for (const ListChange& c : listing_changes(shown, next)) ...  // in order, each after the last
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "inbox.hpp"

namespace nimbet::ui {

struct Listing {
  // Section after section, newest first in each.
  std::vector<std::int64_t> ids;
  // The non-empty sections in order, each with its number of rows.
  std::vector<std::pair<DaySection, std::size_t>> sections;
  // One bit a row, in the order of `ids`.
  std::vector<bool> unread;
  bool operator==(const Listing&) const = default;
};

// The listing of a loaded page, and of an index of ids (whose ids it takes over from an index given
// as a temporary).
Listing listing_of(const InboxPage& page);
Listing listing_of(const InboxIndex& index);
Listing listing_of(InboxIndex&& index);
// What the window shows beside the list of an index: a page with its filter, facets, counts and
// state, and no rows.
InboxPage page_without_rows(const InboxIndex& index);

// The section of the row at `position`, and the first and the last-plus-one position of that section.
struct SectionSpan {
  DaySection section = DaySection::Earlier;
  std::size_t start = 0;
  std::size_t end = 0;
};
SectionSpan section_at(const Listing& listing, std::size_t position);

// Where the row with this id stands: a search in each section, whose ids fall.
std::optional<std::size_t> position_in(const Listing& listing, std::int64_t id);

// One "items-changed" of the model: at `position`, `removed` items go and `added` come.
struct ListChange {
  std::size_t position = 0;
  std::size_t removed = 0;
  std::size_t added = 0;
  bool operator==(const ListChange&) const = default;
};

struct ListingChanges {
  // The stretch between the rows kept at the start and at the end, when it changed: its removal and
  // its addition as two changes (removal first), or one when only one of them is not empty.
  std::vector<ListChange> stretch;
  // Then, in the new listing's positions, runs of kept rows whose unread bit or day section changed.
  std::vector<ListChange> replaced;
  // Whether the day sections moved otherwise than the stretch moves them.
  bool sections_moved = false;
};

// With `same_read_state`, the caller knows that every row in both listings has the same unread bit in
// each (both were read under one read watermark), and the bits are not compared.
ListingChanges listing_changes(const Listing& before, const Listing& after, bool same_read_state = false);

// The changes from the listing `from` to another, worked out ahead (off the main loop).
struct ChangesFrom {
  std::shared_ptr<const Listing> from;
  ListingChanges changes;
};

// Replacements of the rows at these positions (any order, repeats allowed), as ascending runs.
std::vector<ListChange> replacement_runs(std::vector<std::size_t> positions);

}  // namespace nimbet::ui
