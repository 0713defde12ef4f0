// The inbox list item's class.
#include "ui/inbox/row_item.hpp"

#include <optional>
#include <utility>

#include "ui/class_registration.hpp"

// Wraps a `Rendered`, with an optional `RenderKey`, in a GObject so that it can be an item of a
// GObject list. The instance struct holds just its parent; the C++ values live in a private State
// that instance_init constructs and finalize destroys. create() makes the object and fills it
// through set_rendered(), and the readers reach the same State.
struct _NimbetInboxRowItem {
  GObject parent_instance;
};

namespace {

using namespace nimbet::ui;

struct Children {};
struct State {
  std::optional<nimbet::ui::Rendered> rendered;
  std::optional<nimbet::ui::RenderKey> key;
};

ClassRecord record;

State& state(NimbetInboxRowItem* self) {
  return private_of<PrivateData<Children, State>>(record, self)->state();
}

void finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

void instance_init(GTypeInstance* instance, gpointer) { construct_state<Children, State>(record, instance); }

}  // namespace

GType nimbet_inbox_row_item_get_type() {
  // The static makes registration happen on the first call; a GType name can be registered once
  // per process.
  static const GType type = register_class(
      record, class_spec<Children, State>(G_TYPE_OBJECT, "NimbetInboxRowItem",
          sizeof(NimbetInboxRowItemClass),
                                          class_init, sizeof(NimbetInboxRowItem), instance_init));
  return type;
}

namespace nimbet::ui::row_item {

NimbetInboxRowItem* create(Rendered rendered, std::optional<RenderKey> key) {
  auto* item = NIMBET_INBOX_ROW_ITEM(g_object_new(NIMBET_TYPE_INBOX_ROW_ITEM, nullptr));
  set_rendered(item, std::move(rendered));
  state(item).key = std::move(key);
  return item;
}

void set_rendered(NimbetInboxRowItem* self, Rendered rendered) {
  auto& s = state(self);
  // g_error ends the process. As no second value can overwrite the first, a reference returned by
  // rendered() stays good as long as the item lives.
  if (s.rendered) g_error("a fresh item has nothing in it");
  s.rendered = std::move(rendered);
}

const Rendered& rendered(NimbetInboxRowItem* self) {
  auto& s = state(self);
  if (!s.rendered) g_error("set at construction");
  return *s.rendered;
}

const std::optional<RenderKey>& key(NimbetInboxRowItem* self) { return state(self).key; }

}  // namespace nimbet::ui::row_item
