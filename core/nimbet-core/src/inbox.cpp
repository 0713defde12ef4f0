#include "inbox.hpp"

#include <algorithm>

#include "search_text.hpp"

namespace nimbet {

std::shared_ptr<Inbox> Inbox::create(std::shared_ptr<Store> store) {
  auto inbox = std::make_shared<Inbox>(Token{}, store);
  std::weak_ptr<Inbox> weak = inbox;
  inbox->store_subscription_ = store->subscribe(make_listener([weak] {
    if (auto i = weak.lock()) i->on_store_changed();
  }));
  return inbox;
}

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
  bool key_changed =
      before.folder != after.folder || before.applications != after.applications || before.priorities != after.priorities;
  if (key_changed) invalidate();
  if (key_changed || before.search_text != after.search_text) notify();
}

void Inbox::set_folder(InboxFolder folder) {
  change_filter([&](InboxFilter& f) { f.folder = folder; });
}

namespace {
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
  const bool filtering = !f.applications.empty() || !f.priorities.empty() || !f.search_text.empty();
  if (has_rows) return InboxPageState::Rows;
  if (filtering) return InboxPageState::NoMatches;
  if (f.folder == InboxFolder::Unread && total > 0) return InboxPageState::AllRead;
  return InboxPageState::Empty;
}

// The rows, newest first, into the non-empty day sections by their dates.
std::vector<std::pair<DaySection, std::vector<NotificationRecord>>> in_sections(
    std::vector<NotificationRecord> rows, const std::optional<DayBounds>& bounds) {
  std::array<std::vector<NotificationRecord>, 3> by_section;
  for (NotificationRecord& r : rows) {
    DaySection s = DaySection::Earlier;
    if (bounds && r.date >= bounds->today) {
      s = DaySection::Today;
    } else if (bounds && r.date >= bounds->yesterday) {
      s = DaySection::Yesterday;
    }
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
    if (auto* name = std::get_if<std::string>(&facet.value)) {
      toggle(f.applications, *name);
    } else {
      toggle(f.priorities, std::get<Priority>(facet.value));
    }
  });
}

void Inbox::clear_filters() {
  change_filter([](InboxFilter& f) {
    f.applications.clear();
    f.priorities.clear();
    f.search_text.clear();
  });
}

void Inbox::set_search_text(std::string text) {
  change_filter([&](InboxFilter& f) { f.search_text = searchable_text(text); });
}

void Inbox::set_day_bounds(std::optional<DayBounds> bounds) {
  bool changed = false;
  {
    std::lock_guard lock(bounds_mutex_);
    changed = !bounds_ || bounds_ != bounds;
    bounds_ = bounds;
  }
  if (changed) notify();
}

void Inbox::invalidate() {
  std::lock_guard lock(cache_mutex_);
  cache_.reset();
  ++cache_generation_;
}

void Inbox::notify() { listeners_.notify_changed(); }

void Inbox::on_store_changed() {
  invalidate();
  notify();
}

std::uint64_t Inbox::cache_generation() {
  std::lock_guard lock(cache_mutex_);
  return cache_generation_;
}

std::expected<FacetCounts, StoreError> Inbox::facets() {
  const std::uint64_t generation = cache_generation();
  return facets_for(filter(), generation, nullptr);
}

// The cache lock is not held while the store counts: a count running on a side reader must not keep
// a store change on the main loop waiting in `invalidate`. `generation` was taken before `filter`
// was read, so a filter changed since (which drops the cache) can neither be answered from a cache
// made for another filter nor leave counts made for the old one in the cache.
std::expected<FacetCounts, StoreError> Inbox::facets_for(const InboxFilter& filter, std::uint64_t generation,
                                                         StoreReader* reader) {
  {
    std::lock_guard lock(cache_mutex_);
    if (cache_ && generation == cache_generation_) return *cache_;
  }
  auto counted = reader ? reader->facets() : store_->facets();
  if (!counted) return std::unexpected(std::move(counted.error()));
  const StoreFacets& store_facets = *counted;

  FacetCounts out;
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
  std::lock_guard lock(cache_mutex_);
  if (generation == cache_generation_) cache_ = out;
  return out;
}

std::expected<InboxPage, StoreError> Inbox::load() { return load_through(nullptr); }

std::expected<InboxPage, StoreError> Inbox::load(StoreReader& reader) { return load_through(&reader); }

std::expected<InboxPage, StoreError> Inbox::load_through(StoreReader* reader) {
  InboxPage page;
  const std::uint64_t generation = cache_generation();
  page.filter = filter();
  auto counts = facets_for(page.filter, generation, reader);
  if (!counts) return std::unexpected(std::move(counts.error()));
  page.facets = std::move(*counts);
  auto rows = reader ? reader->list(page.filter) : store_->list(page.filter);
  if (!rows) return std::unexpected(std::move(rows.error()));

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
  const std::uint64_t generation = cache_generation();
  index.filter = filter();
  auto counts = facets_for(index.filter, generation, reader);
  if (!counts) return std::unexpected(std::move(counts.error()));
  index.facets = std::move(*counts);
  const auto starts = day_starts();
  auto ids = reader ? reader->list_ids(index.filter, starts) : store_->list_ids(index.filter, starts);
  if (!ids) return std::unexpected(std::move(ids.error()));
  index.ids = std::move(ids->ids);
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

std::expected<InboxPage, StoreError> Inbox::head(std::size_t limit, StoreReader* reader) {
  InboxPage page;
  page.filter = filter();
  const auto starts = day_starts();
  auto rows = reader ? reader->list_head(page.filter, starts, limit) : store_->list_head(page.filter, starts, limit);
  if (!rows) return std::unexpected(std::move(rows.error()));
  page.unread_on_page = static_cast<std::size_t>(
      std::count_if(rows->begin(), rows->end(), [](const NotificationRecord& r) { return !r.read; }));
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
