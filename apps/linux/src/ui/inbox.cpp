// The inbox pane's class and the selection interface the window uses.
#include "ui/inbox.hpp"

#include <utility>

#include "ui/class_registration.hpp"

namespace {

using namespace nimbet::ui;

struct Children {};
struct State {
  inbox_pane::SelectionCallback on_selection;
  std::vector<std::int64_t> marked;
  bool show_selected = false;
};
using Private = PrivateData<Children, State>;

ClassRecord record;

Private& priv(NimbetInboxPane* self) { return *private_of<Private>(record, self); }

void finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

void instance_init(GTypeInstance* instance, gpointer) { construct_state<Children, State>(record, instance); }

}  // namespace

struct _NimbetInboxPane {
  AdwBin parent_instance;
};

GType nimbet_inbox_pane_get_type() {
  static const GType type = register_class(
      record, class_spec<Children, State>(ADW_TYPE_BIN, "NimbetInboxPane", sizeof(AdwBinClass), class_init,
                                          sizeof(NimbetInboxPane), instance_init));
  return type;
}

namespace nimbet::ui::inbox_pane {

void connect_selection_changed(NimbetInboxPane* self, SelectionCallback callback) {
  auto& s = priv(self).state();
  if (!s.on_selection) s.on_selection = std::move(callback);
}

void set_selection(NimbetInboxPane*, std::span<const std::int64_t>) {}

void set_marks(NimbetInboxPane* self, std::span<const std::int64_t> ids, bool show_selected) {
  auto& s = priv(self).state();
  s.marked.assign(ids.begin(), ids.end());
  s.show_selected = show_selected;
}

}  // namespace nimbet::ui::inbox_pane
