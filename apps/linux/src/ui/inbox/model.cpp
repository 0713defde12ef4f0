// The inbox list model's class: the listing, the rendered items it keeps, the rows read by id on
// demand, and the signals of a new listing.
#include "ui/inbox/model.hpp"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <utility>

#include "glib/ref.hpp"
#include "ui/class_registration.hpp"
#include "ui/inbox/render.hpp"
#include "ui/inbox/row_item.hpp"

struct _NimbetInboxModel {
  GObject parent_instance;
};

namespace nimbet::ui::inbox_model {
namespace {

using Item = glib::Ref<NimbetInboxRowItem>;

struct Children {};

struct State {
  Fetch fetch;
  std::shared_ptr<const Listing> listing = std::make_shared<const Listing>();
  std::optional<DayClock> clock;
  // While the removal of a changed stretch is signalled, the rows it brings are not there yet.
  std::size_t hidden_at = 0;
  std::size_t hidden = 0;
  // Every rendered item still alive, by id (not owned: GTK or the cache holds it).
  std::unordered_map<std::int64_t, NimbetInboxRowItem*> live;
  // The most recently asked-for items first, at most `kCachedItems`.
  std::list<Item> cache;
  std::unordered_map<NimbetInboxRowItem*, std::list<Item>::iterator> cached;
};

ClassRecord record;

State& state(NimbetInboxModel* self) { return private_of<PrivateData<Children, State>>(record, self)->state(); }

std::size_t visible_count(const State& s) { return s.listing->ids.size() - s.hidden; }

// The listing's index of a visible position.
std::size_t index_of(const State& s, std::size_t position) {
  return s.hidden > 0 && position >= s.hidden_at ? position + s.hidden : position;
}

void forget(gpointer data, GObject* gone) {
  auto& s = state(static_cast<NimbetInboxModel*>(data));
  auto* item = reinterpret_cast<NimbetInboxRowItem*>(gone);
  const auto id = row_item::rendered(item).id;
  if (auto it = s.live.find(id); it != s.live.end() && it->second == item) s.live.erase(it);
}

// A record with nothing but its id: what shows of a row gone from the store before its listing went.
NotificationRecord bare(std::int64_t id) {
  NotificationRecord r;
  r.id = id;
  return r;
}

void touch(NimbetInboxModel* self, NimbetInboxRowItem* item) {
  auto& s = state(self);
  if (auto it = s.cached.find(item); it != s.cached.end()) {
    s.cache.splice(s.cache.begin(), s.cache, it->second);
    return;
  }
  s.cache.push_front(Item::share(item));
  s.cached.emplace(item, s.cache.begin());
  while (s.cache.size() > kCachedItems) {
    s.cached.erase(s.cache.back().get());
    s.cache.pop_back();
  }
}

// A new rendered item for the row at `index`, from `source` with the listing's unread bit.
NimbetInboxRowItem* render_at(NimbetInboxModel* self, std::size_t index, NotificationRecord source) {
  auto& s = state(self);
  source.read = !s.listing->unread[index];
  const DaySection section = section_at(*s.listing, index).section;
  auto* item = row_item::create(render_row(source, section, *s.clock), render_key(source, section, *s.clock));
  // The item it takes over from lives on only while GTK still holds it.
  if (auto it = s.live.find(source.id); it != s.live.end()) {
    if (auto c = s.cached.find(it->second); c != s.cached.end()) {
      s.cache.erase(c->second);
      s.cached.erase(c);
    }
  }
  s.live[source.id] = item;
  g_object_weak_ref(G_OBJECT(item), forget, self);
  // The cache holds it from here on (its newest entry, which a page of rows never pushes out).
  touch(self, item);
  g_object_unref(item);
  return item;
}

// Whether the item reads as the row at `index` would read now.
bool current(const State& s, NimbetInboxRowItem* item, std::size_t index, const NotificationRecord* fresh) {
  const auto& key = row_item::key(item);
  if (!key) return false;
  NotificationRecord record = fresh ? *fresh : key->record;
  record.read = !s.listing->unread[index];
  return key_matches(*key, record, section_at(*s.listing, index).section, *s.clock);
}

// The item of the row at `index`, rendered when there is none that reads as it would now; rows around
// it that GTK will likely ask for next are read in the same query.
NimbetInboxRowItem* item_at(NimbetInboxModel* self, std::size_t index) {
  auto& s = state(self);
  const std::int64_t id = s.listing->ids[index];
  if (auto it = s.live.find(id); it != s.live.end() && current(s, it->second, index, nullptr)) {
    touch(self, it->second);
    return it->second;
  }
  const std::size_t start = index - index % kPageRows;
  const std::size_t end = std::min(start + kPageRows, s.listing->ids.size());
  std::vector<std::int64_t> wanted;
  for (std::size_t i = start; i < end; ++i) {
    const std::int64_t other = s.listing->ids[i];
    if (i == index || !s.live.contains(other)) wanted.push_back(other);
  }
  std::vector<NotificationRecord> rows;
  if (s.fetch) rows = s.fetch(wanted);
  std::unordered_map<std::int64_t, NotificationRecord*> by_id;
  for (auto& r : rows) by_id.emplace(r.id, &r);
  NimbetInboxRowItem* out = nullptr;
  for (std::size_t i = start; i < end; ++i) {
    const std::int64_t other = s.listing->ids[i];
    if (i != index && s.live.contains(other)) continue;
    auto found = by_id.find(other);
    if (found == by_id.end() && i != index) continue;
    // A row gone from the store since the listing was read shows its id alone until the listing that
    // leaves it out arrives.
    NotificationRecord source = found != by_id.end() ? std::move(*found->second) : bare(other);
    NimbetInboxRowItem* item = render_at(self, i, std::move(source));
    if (i == index) out = item;
  }
  return out;
}

void emit(NimbetInboxModel* self, const ListChange& c) {
  g_list_model_items_changed(G_LIST_MODEL(self), static_cast<guint>(c.position), static_cast<guint>(c.removed),
                             static_cast<guint>(c.added));
}

// ---- GListModel ----

GType get_item_type(GListModel*) { return NIMBET_TYPE_INBOX_ROW_ITEM; }

guint get_n_items(GListModel* model) { return static_cast<guint>(visible_count(state(NIMBET_INBOX_MODEL(model)))); }

gpointer get_item(GListModel* model, guint position) {
  auto* self = NIMBET_INBOX_MODEL(model);
  auto& s = state(self);
  if (position >= visible_count(s) || !s.clock) return nullptr;
  return g_object_ref(item_at(self, index_of(s, position)));
}

void list_model_init(gpointer iface, gpointer) {
  auto* i = static_cast<GListModelInterface*>(iface);
  i->get_item_type = get_item_type;
  i->get_n_items = get_n_items;
  i->get_item = get_item;
}

// ---- GtkSectionModel ----

void get_section(GtkSectionModel* model, guint position, guint* out_start, guint* out_end) {
  const auto& s = state(NIMBET_INBOX_MODEL(model));
  const std::size_t n = visible_count(s);
  if (position >= n) {
    *out_start = static_cast<guint>(n);
    *out_end = G_MAXUINT;
    return;
  }
  // While a removal is signalled the rows it brings are left out of the sections around them.
  const SectionSpan span = section_at(*s.listing, index_of(s, position));
  auto visible = [&](std::size_t at) {
    if (s.hidden == 0 || at <= s.hidden_at) return at;
    return at >= s.hidden_at + s.hidden ? at - s.hidden : s.hidden_at;
  };
  *out_start = static_cast<guint>(visible(span.start));
  *out_end = static_cast<guint>(visible(span.end));
}

void section_model_init(gpointer iface, gpointer) {
  static_cast<GtkSectionModelInterface*>(iface)->get_section = get_section;
}

// ---- class ----

void finalize(GObject* object) {
  auto* self = NIMBET_INBOX_MODEL(object);
  auto& s = state(self);
  for (const auto& [id, item] : s.live) g_object_weak_unref(G_OBJECT(item), forget, self);
  s.live.clear();
  finalize_state<Children, State>(record, object);
}

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

void instance_init(GTypeInstance* instance, gpointer) { construct_state<Children, State>(record, instance); }

}  // namespace

Fetch fetch_from(const std::shared_ptr<Inbox>& inbox) {
  return [weak = std::weak_ptr<Inbox>(inbox)](std::span<const std::int64_t> ids) {
    auto i = weak.lock();
    if (!i) return std::vector<NotificationRecord>{};
    auto rows = i->rows(ids);
    return rows ? std::move(*rows) : std::vector<NotificationRecord>{};
  };
}

NimbetInboxModel* create(Fetch fetch) {
  auto* self = NIMBET_INBOX_MODEL(g_object_new(NIMBET_TYPE_INBOX_MODEL, nullptr));
  state(self).fetch = std::move(fetch);
  return self;
}

void set_fetch(NimbetInboxModel* self, Fetch fetch) { state(self).fetch = std::move(fetch); }

ListingChanges show(NimbetInboxModel* self, Listing listing, const DayClock& clock,
                    std::span<const NotificationRecord> fresh) {
  return show(self, std::make_shared<const Listing>(std::move(listing)), clock, fresh);
}

ListingChanges show(NimbetInboxModel* self, std::shared_ptr<const Listing> listing, const DayClock& clock,
                    std::span<const NotificationRecord> fresh, const ChangesFrom* known) {
  auto& s = state(self);
  const ListingChanges changes =
      known && known->from == s.listing ? known->changes : listing_changes(*s.listing, *listing);
  s.listing = std::move(listing);
  s.clock = clock;

  // Kept rows that GTK or the cache holds and that would read otherwise now: rendered again here, so
  // that the replacement hands GTK the new item.
  std::unordered_map<std::int64_t, const NotificationRecord*> fresh_by_id;
  for (const auto& r : fresh) {
    if (s.live.contains(r.id)) fresh_by_id.emplace(r.id, &r);
  }
  std::size_t added_at = 0;
  std::size_t added = 0;
  for (const ListChange& c : changes.stretch) {
    if (c.added > 0) {
      added_at = c.position;
      added = c.added;
    }
  }
  std::vector<std::size_t> replaced;
  for (const auto& r : changes.replaced) {
    for (std::size_t i = 0; i < r.added; ++i) replaced.push_back(r.position + i);
  }
  std::vector<std::pair<std::size_t, NotificationRecord>> again;
  for (const auto& [id, item] : s.live) {
    auto position = position_in(*s.listing, id);
    if (!position || (*position >= added_at && *position < added_at + added)) continue;
    auto f = fresh_by_id.find(id);
    const NotificationRecord* newer = f == fresh_by_id.end() ? nullptr : f->second;
    if (current(s, item, *position, newer)) continue;
    const auto& key = row_item::key(item);
    again.emplace_back(*position, newer ? *newer : key ? key->record : bare(id));
  }
  for (auto& [position, source] : again) {
    render_at(self, position, std::move(source));
    replaced.push_back(position);
  }

  // The stretch: its removal, then its addition.
  if (changes.stretch.size() == 2) {
    s.hidden_at = changes.stretch[0].position;
    s.hidden = changes.stretch[1].added;
    emit(self, changes.stretch[0]);
    s.hidden = 0;
    emit(self, changes.stretch[1]);
  } else if (changes.stretch.size() == 1) {
    emit(self, changes.stretch[0]);
  }
  for (const ListChange& c : replacement_runs(std::move(replaced))) emit(self, c);
  if (changes.sections_moved && !s.listing->ids.empty()) {
    gtk_section_model_sections_changed(GTK_SECTION_MODEL(self), 0, static_cast<guint>(s.listing->ids.size()));
  }
  return changes;
}

std::vector<std::int64_t> held_ids(NimbetInboxModel* self) {
  std::vector<std::int64_t> out;
  for (const auto& [id, item] : state(self).live) out.push_back(id);
  return out;
}

std::vector<NotificationRecord> held_records(NimbetInboxModel* self) {
  std::vector<NotificationRecord> out;
  for (const auto& [id, item] : state(self).live) {
    const auto& key = row_item::key(item);
    out.push_back(key ? key->record : bare(id));
  }
  return out;
}

const Listing& listing(NimbetInboxModel* self) { return *state(self).listing; }

const std::shared_ptr<const Listing>& shared_listing(NimbetInboxModel* self) { return state(self).listing; }

std::optional<std::int64_t> id_at(NimbetInboxModel* self, std::size_t position) {
  const auto& s = state(self);
  if (position >= visible_count(s)) return std::nullopt;
  return s.listing->ids[index_of(s, position)];
}

std::optional<std::size_t> position_of(NimbetInboxModel* self, std::int64_t id) {
  return position_in(*state(self).listing, id);
}

}  // namespace nimbet::ui::inbox_model

GType nimbet_inbox_model_get_type() {
  using namespace nimbet::ui;
  using namespace nimbet::ui::inbox_model;
  static const GType type = [] {
    const GType t = register_class(record, class_spec<Children, State>(G_TYPE_OBJECT, "NimbetInboxModel",
                                                                       sizeof(NimbetInboxModelClass), class_init,
                                                                       sizeof(NimbetInboxModel), instance_init));
    const GInterfaceInfo list_model{list_model_init, nullptr, nullptr};
    g_type_add_interface_static(t, G_TYPE_LIST_MODEL, &list_model);
    const GInterfaceInfo section_model{section_model_init, nullptr, nullptr};
    g_type_add_interface_static(t, GTK_TYPE_SECTION_MODEL, &section_model);
    return t;
  }();
  return type;
}
