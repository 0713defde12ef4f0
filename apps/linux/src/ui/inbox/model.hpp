// The inbox pane's list model: a lazy, sectioned GListModel over the ordered ids of the rows. It holds
// the listing (8 bytes and one bit a row) and a bounded cache of row items; GTK's `get_item` renders a
// row only when it asks for it, reading a page of rows around it by id. Day sections are boundaries on
// the ids (GtkSectionModel). A new listing is shown with the changes worked out from the ids: the
// changed stretch (its removal and its addition signalled apart), and the rows kept in place whose
// look changed, each replaced as one item.
//
//   auto* model = inbox_model::create([inbox](std::span<const std::int64_t> ids) { return rows(ids); });
//   inbox_model::show(model, listing_of(index), clock, fresh_records);
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "inbox.hpp"
#include "ui/day_clock.hpp"
#include "ui/inbox/listing.hpp"

G_BEGIN_DECLS
#define NIMBET_TYPE_INBOX_MODEL (nimbet_inbox_model_get_type())
G_DECLARE_FINAL_TYPE(NimbetInboxModel, nimbet_inbox_model, NIMBET, INBOX_MODEL, GObject)
G_END_DECLS

namespace nimbet::ui::inbox_model {

// Reads the rows with these ids, in any order; rows no longer there are left out.
using Fetch = std::function<std::vector<NotificationRecord>(std::span<const std::int64_t> ids)>;

// Reads the rows through the inbox model's store, while the inbox lives; nothing on a failed read.
Fetch fetch_from(const std::shared_ptr<Inbox>& inbox);

// Rows read together when GTK asks for one that is not rendered.
inline constexpr std::size_t kPageRows = 64;
// Rendered items kept beyond those GTK holds.
inline constexpr std::size_t kCachedItems = 512;

// A new model (a full reference), empty, reading rows through `fetch`.
NimbetInboxModel* create(Fetch fetch);
// Replaces the reader of rows (the first listing may come before a reader off the main loop is ready).
void set_fetch(NimbetInboxModel* self, Fetch fetch);

// Brings the model to `listing`, its rows rendered with `clock`. `fresh` holds the current records of
// rows that may have changed in place (those of `held_ids`, as read now); rows without a fresh record
// keep the record they were rendered from, with the unread bit of the listing. Returns the changes
// it signalled.
ListingChanges show(NimbetInboxModel* self, Listing listing, const DayClock& clock,
                    std::span<const NotificationRecord> fresh = {});
// The same for a listing shared with its reader, with the changes to it from the listing shown now
// when they were worked out ahead (`known`, used only when it starts from the listing shown).
ListingChanges show(NimbetInboxModel* self, std::shared_ptr<const Listing> listing, const DayClock& clock,
                    std::span<const NotificationRecord> fresh = {}, const ChangesFrom* known = nullptr);

// The ids of the rows that are rendered now (in the cache or held by GTK), in no order.
std::vector<std::int64_t> held_ids(NimbetInboxModel* self);
// The records those rows were rendered from, in no order.
std::vector<NotificationRecord> held_records(NimbetInboxModel* self);
const Listing& listing(NimbetInboxModel* self);
// The listing shown, shared: the one copy of its ids.
const std::shared_ptr<const Listing>& shared_listing(NimbetInboxModel* self);
std::optional<std::int64_t> id_at(NimbetInboxModel* self, std::size_t position);
std::optional<std::size_t> position_of(NimbetInboxModel* self, std::int64_t id);

}  // namespace nimbet::ui::inbox_model
