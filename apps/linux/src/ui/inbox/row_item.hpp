// The list item of the inbox pane's section stores: one `Rendered`, given once right after the
// item is made.
#pragma once

#include <glib-object.h>

#include <optional>

#include "ui/inbox/render.hpp"

G_BEGIN_DECLS
#define NIMBET_TYPE_INBOX_ROW_ITEM (nimbet_inbox_row_item_get_type())
G_DECLARE_FINAL_TYPE(NimbetInboxRowItem, nimbet_inbox_row_item, NIMBET, INBOX_ROW_ITEM, GObject)
G_END_DECLS

namespace nimbet::ui::row_item {

// A new item holding `rendered` (a full reference), and optionally the inputs it was rendered from.
NimbetInboxRowItem* create(Rendered rendered, std::optional<RenderKey> key = std::nullopt);
// Gives a fresh item its value; a second one stops the program.
void set_rendered(NimbetInboxRowItem* self, Rendered rendered);
// The value; reading it before it was given stops the program.
const Rendered& rendered(NimbetInboxRowItem* self);
// The inputs of the value, when the item was made with them.
const std::optional<RenderKey>& key(NimbetInboxRowItem* self);

}  // namespace nimbet::ui::row_item
