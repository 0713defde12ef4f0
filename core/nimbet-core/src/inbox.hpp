// The inbox model behind the inbox pane and the facet pane: the user's filter and the day bounds, the
// rows of the store arranged into day sections, and the facet counts, which it keeps (they do not
// depend on the search text) and brings over each store change that says which rows it touched. It
// tells its listeners whenever what they show may have changed.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "registry.hpp"
#include "store/change.hpp"
#include "store/records.hpp"
#include "store/store.hpp"
#include "store_error.hpp"

namespace nimbet {

// One selectable facet: an application name or a priority.
struct SidebarFacet {
  std::variant<std::string, Priority> value;

  static SidebarFacet application(std::string name) { return {std::move(name)}; }
  static SidebarFacet priority(Priority p) { return {p}; }
  bool operator==(const SidebarFacet&) const = default;
};

// The start of today and the start of yesterday.
struct DayBounds {
  TimePoint today;
  TimePoint yesterday;
  bool operator==(const DayBounds&) const = default;
};

enum class DaySection : std::uint8_t { Today, Yesterday, Earlier };

struct FolderRow {
  InboxFolder folder = InboxFolder::Inbox;
  std::int64_t count = 0;
  bool selected = false;
  bool operator==(const FolderRow&) const = default;
};

struct FacetRow {
  SidebarFacet facet;
  std::int64_t count = 0;
  bool selected = false;
  bool operator==(const FacetRow&) const = default;
};

enum class FacetSectionKind : std::uint8_t { Applications, Priorities };

struct FacetSection {
  FacetSectionKind kind = FacetSectionKind::Applications;
  std::vector<FacetRow> rows;
  bool operator==(const FacetSection&) const = default;
};

struct FacetCounts {
  // Inbox with the number of notifications, then unread with the number of unread ones.
  std::array<FolderRow, 2> folders{};
  // The application section, then the priority section, each only when it has rows.
  std::vector<FacetSection> sections;
  bool operator==(const FacetCounts&) const = default;
};

enum class InboxPageState : std::uint8_t { Empty, NoMatches, AllRead, Rows };

// What a page and an index of ids tell beside their rows: the filter they were built for, its facet
// counts, the unread rows listed, the total and unread numbers of notifications, and what the listing shows.
struct InboxSummary {
  InboxFilter filter;
  FacetCounts facets;
  std::size_t unread_on_page = 0;
  std::int64_t total = 0;
  std::int64_t unread = 0;
  InboxPageState state = InboxPageState::Empty;
  bool operator==(const InboxSummary&) const = default;
};

struct InboxPage : InboxSummary {
  // Only non-empty sections, in the order today, yesterday, earlier; rows newest first.
  std::vector<std::pair<DaySection, std::vector<NotificationRecord>>> sections{};
  bool operator==(const InboxPage&) const = default;
};

// The listing of a filter as ids, 8 bytes a row, with the day sections as boundaries on them: the
// rows themselves are read by id when they are shown (`Inbox::rows`).
struct InboxIndex : InboxSummary {
  // Every matching id, section after section in the order today, yesterday, earlier; newest first in each.
  std::vector<std::int64_t> ids;
  // Only non-empty sections, in order, each with its number of rows.
  std::vector<std::pair<DaySection, std::size_t>> sections;
  // A row is read when this is present and its id is at or below it.
  std::optional<std::int64_t> read_watermark;
  bool operator==(const InboxIndex&) const = default;
};

class Inbox : public std::enable_shared_from_this<Inbox> {
  struct Token {};

 public:
  // Registers the model's store listener, which holds only a weak reference to it.
  static std::shared_ptr<Inbox> create(std::shared_ptr<Store> store);
  Inbox(Token, std::shared_ptr<Store> store);
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  std::shared_ptr<Subscription> subscribe(std::shared_ptr<Listener> listener);
  InboxFilter filter() const;
  std::optional<DayBounds> day_bounds() const;

  void set_folder(InboxFolder folder);
  // Removes a selected facet, appends one not selected.
  void toggle_facet(const SidebarFacet& facet);
  // Empties the selected applications and priorities and the search text; the folder stays.
  void clear_filters();
  // Searches for `searchable_text` of the text.
  void set_search_text(std::string text);
  void set_day_bounds(std::optional<DayBounds> bounds);

  // The facet counts for the current filter, from the cache or computed (and then cached).
  std::expected<FacetCounts, StoreError> facets();
  // The page for the current filter; the rows are read afresh every time.
  std::expected<InboxPage, StoreError> load();
  // The same through a side reader of the store, from a thread off the main loop.
  std::expected<InboxPage, StoreError> load(StoreReader& reader);

  // The listing of the current filter as ids in day sections, with the facets and counts of `load`.
  std::expected<InboxIndex, StoreError> index(StoreReader* reader = nullptr);
  // The first `limit` rows of the current listing in their sections, read without walking the rest:
  // a page whose facets and totals are not counted yet (the state is `Rows` when it has rows).
  std::expected<InboxPage, StoreError> head(std::size_t limit, StoreReader* reader = nullptr);
  // The visible notifications with these ids, in the order given.
  std::expected<std::vector<NotificationRecord>, StoreError> rows(std::span<const std::int64_t> ids,
                                                                  StoreReader* reader = nullptr);

  // The number of the last store change this model was told of. A listing read after this number was
  // taken is brought up to date by the changes told after it (`index_after`).
  std::uint64_t changes_told() const;
  // The listing of the current filter, made from `shown` (an index read or made when `told` was the
  // number of changes told, for the day bounds `shown_bounds`; its ids given apart, in its order) by
  // reading only the rows that the changes told since touched, and the number of changes told it is
  // up to date with. None when the filter or the day bounds differ from the shown ones, or a change
  // since is not told row by row: the listing is then to be read whole (`index`).
  std::expected<std::optional<std::pair<InboxIndex, std::uint64_t>>, StoreError> index_after(
      const InboxIndex& shown, std::span<const std::int64_t> shown_ids, const std::optional<DayBounds>& shown_bounds,
      std::uint64_t told, StoreReader* reader = nullptr);

  // Drops the counts kept, which are taken again when next asked for.
  void invalidate();
  void notify();
  // Brings the counts kept over the change, and tells the listeners.
  void on_store_changed(const StoreChange& change);

 private:
  // Counts of every visible notification, whatever the filter, as of `changes` store changes; the
  // unread count is taken again when not known.
  struct KeptCounts {
    StoreFacets counts;
    std::uint64_t changes = 0;
    bool unread_known = true;
  };
  // The rows that the changes from `from` to `to` touched, for the listings read before them.
  struct Touched {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::vector<std::int64_t> ids;
    bool watermark_moved = false;
  };
  // Rows touched since a listing was read, when every change since was told row by row.
  struct Delta {
    std::vector<std::int64_t> ids;
    bool watermark_moved = false;
    std::uint64_t to = 0;
  };
  std::optional<Delta> changes_since(std::uint64_t told) const;
  std::expected<StoreFacets, StoreError> counts(StoreReader* reader);
  std::expected<FacetCounts, StoreError> facets_for(const InboxFilter& filter, StoreReader* reader);
  std::expected<InboxPage, StoreError> load_through(StoreReader* reader);
  std::optional<DayStarts> day_starts() const;
  // Applies `change` to the filter and drops the facets and tells the listeners as the change demands.
  template <class F>
  void change_filter(F change);

  std::shared_ptr<Store> store_;
  std::shared_ptr<StoreChangeListener> store_listener_;
  std::shared_ptr<Subscription> store_subscription_;
  mutable std::mutex filter_mutex_;
  InboxFilter filter_;
  mutable std::mutex bounds_mutex_;
  std::optional<DayBounds> bounds_;
  mutable std::mutex cache_mutex_;
  std::optional<KeptCounts> kept_;
  // The changes told lately, oldest first, holding at most `kTouchedIds` ids; the changes told up to
  // `touched_floor_` are no longer in it.
  std::deque<Touched> touched_;
  std::size_t touched_ids_ = 0;
  std::uint64_t touched_floor_ = 0;
  std::uint64_t told_ = 0;
  Registry<Listener> listeners_;
};

}  // namespace nimbet
