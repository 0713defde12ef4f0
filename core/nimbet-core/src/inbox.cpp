/*
 * Serves a filtered listing of the store's notifications in day sections, together with facet
 * counts. Setters change the filter or the day bounds under a mutex of their own and tell the
 * listeners once it is released. Readers copy the filter once, then ask the store, or a side
 * reader when one is given, for counts and rows. Store changes arrive through a forwarder: they
 * carry the kept counts forward and add the touched ids to a log, both guarded by one mutex. That
 * log lets an index read earlier be patched instead of read whole, as long as it reaches back far
 * enough.
 */
#include "inbox.hpp"

#include <algorithm>

#include "search_text.hpp"

namespace nimbet {

namespace {

// Rows touched by the changes told lately, at most: beyond them a listing is read whole.
constexpr std::size_t kTouchedIds = 50'000;

// Tells the inbox model each change of its store, while the model lives.
class ChangeForwarder final : public StoreChangeListener {
 public:
  // The model owns this listener through `store_listener_`, so a strong pointer here would form a
  // cycle and neither would be freed.
  explicit ChangeForwarder(std::weak_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
  // The locked pointer keeps the model alive until the call returns. Once the model is gone, the
  // change is dropped without a word.
  void changed(const StoreChange& change) override {
    if (auto i = inbox_.lock()) i->on_store_changed(change);
  }

 private:
  std::weak_ptr<Inbox> inbox_;
};

}  // namespace

// Construction and subscription are two steps because the forwarder needs a weak pointer to a
// model already held by a `shared_ptr`. The store is passed on by copy, since it is still needed
// for the subscription.
std::shared_ptr<Inbox> Inbox::create(std::shared_ptr<Store> store) {
  auto inbox = std::make_shared<Inbox>(Token{}, store);
  inbox->store_listener_ = std::make_shared<ChangeForwarder>(inbox);
  inbox->store_subscription_ = store->subscribe_changes(inbox->store_listener_);
  return inbox;
}

// Public so that `make_shared` can reach it. The private `Token` steers callers to `create`,
// without which no store change would reach the model.
Inbox::Inbox(Token, std::shared_ptr<Store> store) : store_(std::move(store)) {}

std::shared_ptr<Subscription> Inbox::subscribe(std::shared_ptr<Listener> listener) {
  return listeners_.subscribe(weak_from_this(), std::move(listener));
}

InboxFilter Inbox::filter() const {
  std::lock_guard lock(filter_mutex_);
  return filter_;
}

std::optional<DayBounds> Inbox::day_bounds() const {
  std::lock_guard lock(bounds_mutex_);
  return bounds_;
}

// Compares copies of the filter from before and after the edit, so setting the value already held
// does nothing. Invalidation and notices run after the lock is released: a listener that calls
// `filter()` would otherwise block on a mutex its own thread holds.
template <class F>
void Inbox::change_filter(F change) {
  InboxFilter before;
  InboxFilter after;
  {
    std::lock_guard lock(filter_mutex_);
    before = filter_;
    change(filter_);
    after = filter_;
  }
  // The search text is left out of this test: a new text tells the listeners but keeps the counts,
  // which do not depend on it.
  bool key_changed =
      before.folder != after.folder || before.applications != after.applications || before.priorities != after.priorities;
  // The drop comes before the notice, so a listener that reads at once does not get counts from
  // before the change.
  if (key_changed) invalidate();
  if (key_changed || before.search_text != after.search_text) notify();
}

void Inbox::set_folder(InboxFolder folder) {
  change_filter([&](InboxFilter& f) { f.folder = folder; });
}

namespace {
// Values stay unique because one is appended only when absent, and they keep the order of
// selection. With `[a, b]`, toggling `a` gives `[b]`, and toggling it again gives `[b, a]`.
template <class T>
void toggle(std::vector<T>& selected, const T& value) {
  auto it = std::find(selected.begin(), selected.end(), value);
  if (it != selected.end()) {
    selected.erase(it);
  } else {
    selected.push_back(value);
  }
}
// What an empty listing shows, by what filters it; any rows show as rows.
InboxPageState page_state(const InboxFilter& f, bool has_rows, std::int64_t total) {
  // The folder does not count as filtering. An unread folder without rows or filters is `AllRead`
  // when the total is 5 and `Empty` when it is 0; with a search text set it is `NoMatches` in both
  // cases.
  const bool filtering = !f.applications.empty() || !f.priorities.empty() || !f.search_text.empty();
  if (has_rows) return InboxPageState::Rows;
  if (filtering) return InboxPageState::NoMatches;
  if (f.folder == InboxFolder::Unread && total > 0) return InboxPageState::AllRead;
  return InboxPageState::Empty;
}

// The rows, newest first, into the non-empty day sections by their dates.
std::vector<std::pair<DaySection, std::vector<NotificationRecord>>> in_sections(
    std::vector<NotificationRecord> rows, const std::optional<DayBounds>& bounds) {
  // Indexed by the value of `DaySection`, so the order of that enum is also the order of the
  // sections handed out.
  std::array<std::vector<NotificationRecord>, 3> by_section;
  for (NotificationRecord& r : rows) {
    DaySection s = DaySection::Earlier;
    // Without bounds every row falls into `Earlier`. There is no upper limit for today, so a row
    // dated in the future lands in `Today`.
    if (bounds && r.date >= bounds->today) {
      s = DaySection::Today;
    } else if (bounds && r.date >= bounds->yesterday) {
      s = DaySection::Yesterday;
    }
    // Appending keeps the order the rows came in, so each section is newest first only if the
    // input was.
    by_section[static_cast<std::size_t>(s)].push_back(std::move(r));
  }
  std::vector<std::pair<DaySection, std::vector<NotificationRecord>>> out;
  for (std::size_t i = 0; i < by_section.size(); ++i) {
    if (!by_section[i].empty()) out.emplace_back(static_cast<DaySection>(i), std::move(by_section[i]));
  }
  return out;
}

}  // namespace

void Inbox::toggle_facet(const SidebarFacet& facet) {
  change_filter([&](InboxFilter& f) {
    // The variant holds a name or a priority and nothing else, so the `std::get` in the other
    // branch cannot throw for a wrong type.
    if (auto* name = std::get_if<std::string>(&facet.value)) {
      toggle(f.applications, *name);
    } else {
      toggle(f.priorities, std::get<Priority>(facet.value));
    }
  });
}

void Inbox::clear_filters() {
  // All three are emptied in one edit, so the listeners are told once at most, and not at all when
  // nothing was set.
  change_filter([](InboxFilter& f) {
    f.applications.clear();
    f.priorities.clear();
    f.search_text.clear();
  });
}

void Inbox::set_search_text(std::string text) {
  // The converted text is what gets stored and compared, so two inputs with the same searchable
  // form count as no change.
  change_filter([&](InboxFilter& f) { f.search_text = searchable_text(text); });
}

void Inbox::set_day_bounds(std::optional<DayBounds> bounds) {
  bool changed = false;
  {
    std::lock_guard lock(bounds_mutex_);
    // While no bounds are held, a call counts as a change whatever it passes. Once some are held,
    // only different ones do.
    changed = !bounds_ || bounds_ != bounds;
    bounds_ = bounds;
  }
  // The kept counts stay, because day bounds only move rows between sections and do not alter how
  // many there are.
  if (changed) notify();
}

// Only the counts go. The log of touched rows stays, as it describes the store and not the filter,
// so `index_after` can still use it.
void Inbox::invalidate() {
  std::lock_guard lock(cache_mutex_);
  kept_.reset();
}

void Inbox::notify() { listeners_.notify_changed(); }

// Does its bookkeeping under the cache lock and tells the listeners afterwards. An empty change
// skips the bookkeeping, yet the listeners are still told.
void Inbox::on_store_changed(const StoreChange& change) {
  if (!change.empty()) {
    std::lock_guard lock(cache_mutex_);
    // The counts: brought over the change when they were taken just before it; counts taken after it
    // already hold it.
    if (kept_ && change.to > kept_->changes) {
      // Counts can only step over a change that starts exactly where they stand. Counts at 7 take
      // the change 7 to 8 and become 8; a change 8 to 9 would leave a gap, so they are dropped.
      // They are also dropped when `apply_change` returns false.
      if (change.from == kept_->changes && apply_change(kept_->counts, kept_->unread_known, change)) {
        kept_->changes = change.to;
      } else {
        kept_.reset();
      }
    }
    // The rows it touched, for the listings read before it.
    if (change.whole || change.from != told_) {
      touched_.clear();
      touched_ids_ = 0;
      touched_floor_ = change.to;
    } else {
      Touched t{change.from, change.to, change.ids(), change.watermark_moved};
      touched_ids_ += t.ids.size();
      touched_.push_back(std::move(t));
      // Oldest entries go first, and the floor follows them. Two changes of 30,000 ids make
      // 60,000, over the limit of 50,000, so the first is dropped and 30,000 remain. A single
      // change of more than 50,000 ids drops itself as well and leaves the log empty.
      while (!touched_.empty() && touched_ids_ > kTouchedIds) {
        touched_ids_ -= touched_.front().ids.size();
        touched_floor_ = touched_.front().to;
        touched_.pop_front();
      }
    }
    told_ = change.to;
  }
  // Told with the cache lock released, since a listener may ask for counts or `changes_told`
  // straight away and both take that lock.
  notify();
}

std::uint64_t Inbox::changes_told() const {
  std::lock_guard lock(cache_mutex_);
  return told_;
}

std::optional<Inbox::Delta> Inbox::changes_since(std::uint64_t told) const {
  std::lock_guard lock(cache_mutex_);
  // Below the floor the log has lost entries the listing would need, and a number above the last
  // one told cannot be served. A number equal to the last one told gives an empty delta, not none.
  if (told < touched_floor_ || told > told_) return std::nullopt;
  Delta out;
  out.to = told_;
  for (const Touched& t : touched_) {
    if (t.to <= told) continue;
    // An entry cannot be split. With entries 3 to 5 and 5 to 8, a listing at 5 skips the first and
    // takes the second, while a listing at 6 falls inside the second and gets none.
    if (t.from < told) return std::nullopt;
    out.ids.insert(out.ids.end(), t.ids.begin(), t.ids.end());
    out.watermark_moved = out.watermark_moved || t.watermark_moved;
  }
  // Several changes may touch the same row, so ids are made unique; `std::unique` removes only
  // neighbours, hence the sort.
  std::sort(out.ids.begin(), out.ids.end());
  out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
  return out;
}

// The counts kept, or taken afresh (the unread count alone when only it is not known). Counts taken
// are kept only when the store made no change while they were taken, and are then numbered with the
// store's changes; the check and the keeping hold the lock that the change notices take, so a change
// made after the check brings the kept counts over itself.
std::expected<StoreFacets, StoreError> Inbox::counts(StoreReader* reader) {
  std::optional<std::uint64_t> unread_at;
  {
    std::lock_guard lock(cache_mutex_);
    if (kept_ && kept_->unread_known) return kept_->counts;
    if (kept_) unread_at = kept_->changes;
  }
  // Read before any counting, so that the same number found afterwards shows that no change came
  // in between. When it has no value, the counts are still taken and returned, but not kept.
  const auto settled = store_->settled_changes();
  if (unread_at && settled == unread_at) {
    // The store is asked without the cache lock, so a slow count does not hold up change notices.
    auto unread = reader ? reader->unread_count() : store_->unread_count();
    if (!unread) return std::unexpected(std::move(unread.error()));
    std::lock_guard lock(cache_mutex_);
    // The kept counts may have been dropped or carried forward while the lock was released. In
    // that case this unread number belongs to another state, and everything is counted afresh
    // below.
    if (kept_ && kept_->changes == *unread_at && store_->settled_changes() == unread_at) {
      kept_->counts.unread = *unread;
      kept_->unread_known = true;
      return kept_->counts;
    }
  }
  auto counted = reader ? reader->facets() : store_->facets();
  if (!counted) return std::unexpected(std::move(counted.error()));
  std::lock_guard lock(cache_mutex_);
  // Kept counts that already stand at this number or a later one are not overwritten by these.
  if (settled && store_->settled_changes() == settled && (!kept_ || kept_->changes < *settled)) {
    kept_ = KeptCounts{.counts = *counted, .changes = *settled, .unread_known = true};
  }
  return std::move(*counted);
}

std::expected<FacetCounts, StoreError> Inbox::facets() { return facets_for(filter(), nullptr); }

// The facet rows of the counts, with the filter's selection.
std::expected<FacetCounts, StoreError> Inbox::facets_for(const InboxFilter& filter, StoreReader* reader) {
  auto counted = counts(reader);
  if (!counted) return std::unexpected(std::move(counted.error()));
  const StoreFacets& store_facets = *counted;

  FacetCounts out;
  // The positions are fixed: `load_through`, `index` and `index_after` take the total from row 0
  // and the unread number from row 1.
  out.folders = {FolderRow{.folder = InboxFolder::Inbox, .count = store_facets.total,
                           .selected = filter.folder == InboxFolder::Inbox},
                 FolderRow{.folder = InboxFolder::Unread, .count = store_facets.unread,
                           .selected = filter.folder == InboxFolder::Unread}};

  auto selected_app = [&](const std::string& name) {
    return std::find(filter.applications.begin(), filter.applications.end(), name) != filter.applications.end();
  };
  FacetSection apps{FacetSectionKind::Applications, {}};
  for (const auto& [name, count] : store_facets.applications) {
    apps.rows.push_back(FacetRow{.facet = SidebarFacet::application(name), .count = count,
                                 .selected = selected_app(name)});
  }
  // Selected applications without notifications follow, with count 0, by name.
  std::vector<std::string> missing;
  // Without a row of its own, a selected application whose last notification has gone would still
  // filter the listing but could not be toggled off from the facets.
  for (const std::string& name : filter.applications) {
    bool listed = std::any_of(store_facets.applications.begin(), store_facets.applications.end(),
                              [&](const auto& entry) { return entry.first == name; });
    if (!listed) missing.push_back(name);
  }
  std::sort(missing.begin(), missing.end());
  for (std::string& name : missing) {
    apps.rows.push_back(FacetRow{.facet = SidebarFacet::application(std::move(name)), .count = 0, .selected = true});
  }

  std::vector<std::pair<Priority, std::int64_t>> priorities = store_facets.priorities;
  // Selected priorities without notifications are added before the sort, so they take their place
  // by rank instead of following at the end as the applications do.
  for (Priority p : filter.priorities) {
    bool listed = std::any_of(priorities.begin(), priorities.end(), [&](const auto& entry) { return entry.first == p; });
    if (!listed) priorities.emplace_back(p, 0);
  }
  std::stable_sort(priorities.begin(), priorities.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });  // emergency first
  FacetSection prios{FacetSectionKind::Priorities, {}};
  for (const auto& [p, count] : priorities) {
    bool selected = std::find(filter.priorities.begin(), filter.priorities.end(), p) != filter.priorities.end();
    prios.rows.push_back(FacetRow{.facet = SidebarFacet::priority(p), .count = count, .selected = selected});
  }

  if (!apps.rows.empty()) out.sections.push_back(std::move(apps));
  if (!prios.rows.empty()) out.sections.push_back(std::move(prios));
  return out;
}

std::expected<InboxPage, StoreError> Inbox::load() { return load_through(nullptr); }

std::expected<InboxPage, StoreError> Inbox::load(StoreReader& reader) { return load_through(&reader); }

// The filter is copied once and used for counts, rows and state, so a setter called halfway cannot
// mix two filters in one page. If either read fails, the error is returned and no partial page.
std::expected<InboxPage, StoreError> Inbox::load_through(StoreReader* reader) {
  InboxPage page;
  page.filter = filter();
  auto counts = facets_for(page.filter, reader);
  if (!counts) return std::unexpected(std::move(counts.error()));
  page.facets = std::move(*counts);
  auto rows = reader ? reader->list(page.filter) : store_->list(page.filter);
  if (!rows) return std::unexpected(std::move(rows.error()));

  // The unread count and the state are taken before `in_sections`, which moves the records out of
  // `rows`.
  page.unread_on_page = static_cast<std::size_t>(
      std::count_if(rows->begin(), rows->end(), [](const NotificationRecord& r) { return !r.read; }));
  page.total = page.facets.folders[0].count;
  page.unread = page.facets.folders[1].count;
  page.state = page_state(page.filter, !rows->empty(), page.total);
  page.sections = in_sections(std::move(*rows), day_bounds());
  return page;
}

std::optional<DayStarts> Inbox::day_starts() const {
  const auto bounds = day_bounds();
  if (!bounds) return std::nullopt;
  return DayStarts{bounds->today, bounds->yesterday};
}

std::expected<InboxIndex, StoreError> Inbox::index(StoreReader* reader) {
  InboxIndex index;
  index.filter = filter();
  auto counts = facets_for(index.filter, reader);
  if (!counts) return std::unexpected(std::move(counts.error()));
  index.facets = std::move(*counts);
  const auto starts = day_starts();
  auto ids = reader ? reader->list_ids(index.filter, starts) : store_->list_ids(index.filter, starts);
  if (!ids) return std::unexpected(std::move(ids.error()));
  index.ids = std::move(ids->ids);
  // Position `i` in the sizes is the value of `DaySection`. Sizes of 3, 0 and 2 give `Today` with
  // 3 rows and `Earlier` with 2, covering the first five ids in that order.
  for (std::size_t i = 0; i < ids->sizes.size(); ++i) {
    if (ids->sizes[i] > 0) index.sections.emplace_back(static_cast<DaySection>(i), ids->sizes[i]);
  }
  index.read_watermark = ids->read_watermark;
  index.unread_on_page = ids->unread;
  index.total = index.facets.folders[0].count;
  index.unread = index.facets.folders[1].count;
  index.state = page_state(index.filter, !index.ids.empty(), index.total);
  return index;
}

// Merges the shown ids with the touched rows that match the filter now. An empty optional means
// the caller has to read the whole index, while an error means that a store read failed.
std::expected<std::optional<std::pair<InboxIndex, std::uint64_t>>, StoreError> Inbox::index_after(
    const InboxIndex& shown, std::span<const std::int64_t> shown_ids, const std::optional<DayBounds>& shown_bounds,
    std::uint64_t told, StoreReader* reader) {
  using Out = std::optional<std::pair<InboxIndex, std::uint64_t>>;
  InboxIndex index;
  index.filter = filter();
  if (index.filter != shown.filter || day_bounds() != shown_bounds) return Out{};
  // Taken before the counts and rows are read. A change told during those reads is then not
  // covered by the returned number, and the next call goes over it again instead of missing it.
  auto delta = changes_since(told);
  if (!delta) return Out{};
  auto counts = facets_for(index.filter, reader);
  if (!counts) return std::unexpected(std::move(counts.error()));
  index.facets = std::move(*counts);
  const auto starts = day_starts();
  auto came = reader ? reader->list_ids_among(index.filter, starts, delta->ids)
                     : store_->list_ids_among(index.filter, starts, delta->ids);
  if (!came) return std::unexpected(std::move(came.error()));
  const auto watermark = came->read_watermark;
  // In the unread folder a watermark that moved down brings back rows that no touched row names.
  const bool unread_folder = index.filter.folder == InboxFolder::Unread;
  // With a shown watermark of 40 and 30 now, rows 31 to 40 are unread again but absent from both
  // the shown ids and the delta. A watermark that has disappeared has the same effect.
  if (unread_folder && delta->watermark_moved && shown.read_watermark &&
      (!watermark || *watermark < *shown.read_watermark)) {
    return Out{};
  }
  // Section by section, newest first: the shown rows not touched, copied a run at a time, with the
  // touched rows listed now put in at their places. In the unread folder, a watermark that moved up
  // cuts the read rows off the end of each section.
  const bool cut = unread_folder && delta->watermark_moved && watermark;
  const auto newer = [](std::int64_t a, std::int64_t b) { return a > b; };
  std::array<std::size_t, 3> shown_sizes{};
  for (const auto& [section, n] : shown.sections) shown_sizes[static_cast<std::size_t>(section)] = n;
  // The loops below step through `shown_ids` by these sizes, so a sum that does not match would
  // carry the iterators past its end.
  if (shown_sizes[0] + shown_sizes[1] + shown_sizes[2] != shown_ids.size()) return Out{};
  index.ids.reserve(shown_ids.size() + came->ids.size());
  std::size_t at_shown = 0;
  std::size_t at_came = 0;
  std::vector<std::size_t> dropped;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t before = index.ids.size();
    const auto first = shown_ids.begin() + static_cast<std::ptrdiff_t>(at_shown);
    auto end = first + static_cast<std::ptrdiff_t>(shown_sizes[k]);
    at_shown += shown_sizes[k];
    // Finds the first id at or below the watermark, which relies on ids falling within a section.
    // For 9, 7, 4, 2 and a watermark of 4, the rows 9 and 7 remain.
    if (cut) end = std::lower_bound(first, end, *watermark, newer);
    const std::size_t length = static_cast<std::size_t>(end - first);
    dropped.clear();
    // Every touched row is taken out of its old place, even if it is still listed. Those that
    // still match come back through `came`, possibly in another section.
    for (std::int64_t id : delta->ids) {
      const auto at = std::lower_bound(first, end, id, newer);
      if (at != end && *at == id) dropped.push_back(static_cast<std::size_t>(at - first));
    }
    // The ids were walked in rising order while the section falls, so the positions were found
    // back to front. The merge needs them rising.
    std::sort(dropped.begin(), dropped.end());
    const std::size_t came_end = at_came + came->sizes[k];
    std::size_t copied = 0;
    std::size_t next_dropped = 0;
    // Each pass copies the untouched run up to the next event, then puts in a new row or skips a
    // dropped one. Take 9, 7, 5 with 7 gone and 8 new: 9 is copied and 8 put in, then 7 is
    // skipped, then 5 is copied, giving 9, 8, 5.
    for (;;) {
      const std::size_t drop_at = next_dropped < dropped.size() ? dropped[next_dropped] : length;
      std::size_t put_at = length;
      if (at_came < came_end) {
        put_at = static_cast<std::size_t>(
            std::lower_bound(first + static_cast<std::ptrdiff_t>(copied), end, came->ids[at_came], newer) - first);
      }
      const std::size_t next = std::min(drop_at, put_at);
      index.ids.insert(index.ids.end(), first + static_cast<std::ptrdiff_t>(copied),
                       first + static_cast<std::ptrdiff_t>(next));
      copied = next;
      // Where both fall on the same place, the new row goes in first. A touched row that is still
      // listed is thus written once from `came`, and its old copy is skipped on the next pass.
      if (at_came < came_end && put_at == next) {
        index.ids.push_back(came->ids[at_came++]);
      } else if (next_dropped < dropped.size()) {
        ++copied;
        ++next_dropped;
      } else {
        break;
      }
    }
    at_came = came_end;
    const std::size_t n = index.ids.size() - before;
    if (n > 0) index.sections.emplace_back(static_cast<DaySection>(k), n);
    // The unread rows of a section come before its read ones.
    const auto section_first = index.ids.end() - static_cast<std::ptrdiff_t>(n);
    // Counts the ids above the watermark: for 12, 10, 8 and a watermark of 10, that is 1. Without
    // a watermark the whole section is unread.
    index.unread_on_page += static_cast<std::size_t>(
        (watermark ? std::lower_bound(section_first, index.ids.end(), *watermark, newer) : index.ids.end()) -
        section_first);
  }
  index.read_watermark = watermark;
  index.total = index.facets.folders[0].count;
  index.unread = index.facets.folders[1].count;
  index.state = page_state(index.filter, !index.ids.empty(), index.total);
  // Hands out the number the delta reached, not the latest one told, which may have moved on
  // since.
  return Out{std::pair{std::move(index), delta->to}};
}

std::expected<InboxPage, StoreError> Inbox::head(std::size_t limit, StoreReader* reader) {
  InboxPage page;
  page.filter = filter();
  const auto starts = day_starts();
  auto rows = reader ? reader->list_head(page.filter, starts, limit) : store_->list_head(page.filter, starts, limit);
  if (!rows) return std::unexpected(std::move(rows.error()));
  page.unread_on_page = static_cast<std::size_t>(
      std::count_if(rows->begin(), rows->end(), [](const NotificationRecord& r) { return !r.read; }));
  // The total is not known here, so 0 is passed. An unread folder without rows or filters
  // therefore shows as `Empty` here, where a full load may say `AllRead`.
  page.state = page_state(page.filter, !rows->empty(), 0);
  page.sections = in_sections(std::move(*rows), day_bounds());
  return page;
}

std::expected<std::vector<NotificationRecord>, StoreError> Inbox::rows(std::span<const std::int64_t> ids,
                                                                       StoreReader* reader) {
  auto rows = reader ? reader->rows(ids) : store_->rows(ids);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(*rows);
}

}  // namespace nimbet
