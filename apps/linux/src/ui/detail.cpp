// The detail page's placeholders.
#include "ui/detail.hpp"

#include <glib/gi18n-lib.h>

#include "i18n.hpp"

namespace nimbet::ui::detail {
namespace {

GtkWidget* placeholder(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_add_css_class(label, "title-4");
  gtk_widget_add_css_class(label, "dim-label");
  return label;
}

}  // namespace

GtkWidget* no_selection_placeholder() { return placeholder(_("shell_no_selection")); }

GtkWidget* selection_count_placeholder(std::int64_t count) {
  return placeholder(i18n::plural("shell_selection_count", "shell_selection_count_plural", count));
}

}  // namespace nimbet::ui::detail
