// The meta line's layout manager.
#include "ui/inbox/meta_fit.hpp"

#include "ui/class_registration.hpp"
#include "ui/inbox/meta_line.hpp"

struct _NimbetInboxMetaFit {
  GtkLayoutManager parent_instance;
};

namespace {

using namespace nimbet::ui;

struct Children {};
struct State {};

ClassRecord record;

GtkSizeRequestMode get_request_mode(GtkLayoutManager*, GtkWidget* widget) {
  GtkWidget* child = gtk_widget_get_first_child(widget);
  return child ? gtk_widget_get_request_mode(child) : GTK_SIZE_REQUEST_CONSTANT_SIZE;
}

void measure(GtkLayoutManager*, GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum,
             int* natural, int* minimum_baseline, int* natural_baseline) {
  GtkWidget* child = gtk_widget_get_first_child(widget);
  if (!child) {
    *minimum = *natural = 0;
    *minimum_baseline = *natural_baseline = -1;
    return;
  }
  // The line is as tall as what it shows at that width: while the host name or the priority's name
  // can go to keep the rest on one line, that is one line, whichever clauses show right now.
  if (orientation == GTK_ORIENTATION_VERTICAL && for_size >= 0 && NIMBET_IS_INBOX_META_LINE(widget)) {
    for_size = nimbet::ui::meta_line::height_width(NIMBET_INBOX_META_LINE(widget), for_size);
  }
  gtk_widget_measure(child, orientation, for_size, minimum, natural, minimum_baseline, natural_baseline);
}

void allocate(GtkLayoutManager*, GtkWidget* widget, int width, int height, int baseline) {
  if (NIMBET_IS_INBOX_META_LINE(widget)) nimbet::ui::meta_line::fit(NIMBET_INBOX_META_LINE(widget), width);
  GtkWidget* child = gtk_widget_get_first_child(widget);
  if (!child) return;
  // GTK wants a measure before every allocation.
  int m = 0, n = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &m, &n, nullptr, nullptr);
  gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &m, &n, nullptr, nullptr);
  gtk_widget_allocate(child, width, height, baseline, nullptr);
}

void finalize(GObject* object) { finalize_state<Children, State>(record, object); }

void class_init(gpointer klass, gpointer) {
  begin_class_init(record, klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* lm = GTK_LAYOUT_MANAGER_CLASS(klass);
  lm->get_request_mode = get_request_mode;
  lm->measure = measure;
  lm->allocate = allocate;
}

void instance_init(GTypeInstance* instance, gpointer) { construct_state<Children, State>(record, instance); }

}  // namespace

GType nimbet_inbox_meta_fit_get_type() {
  static const GType type = register_class(
      record, class_spec<Children, State>(GTK_TYPE_LAYOUT_MANAGER, "NimbetInboxMetaFit",
                                          sizeof(GtkLayoutManagerClass), class_init,
                                              sizeof(NimbetInboxMetaFit),
                                          instance_init));
  return type;
}
