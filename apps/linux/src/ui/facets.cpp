// The facet pane's class.
#include "ui/facets.hpp"

#include "ui/class_registration.hpp"

namespace {

using namespace nimbet::ui;

struct Children {};
struct State {};

ClassRecord record;

void finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

void instance_init(GTypeInstance* instance, gpointer) { construct_state<Children, State>(record, instance); }

}  // namespace

struct _NimbetFacetPane {
  AdwBin parent_instance;
};

GType nimbet_facet_pane_get_type() {
  static const GType type = register_class(
      record, class_spec<Children, State>(ADW_TYPE_BIN, "NimbetFacetPane", sizeof(AdwBinClass), class_init,
                                          sizeof(NimbetFacetPane), instance_init));
  return type;
}
