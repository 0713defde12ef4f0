// The font scale, the widths it drives and the pinned-type provider.
#include "ui/window/font_scale.hpp"

#include <gtk/gtk.h>

#include <charconv>
#include <cmath>

namespace nimbet::ui {

// Turns GTK's DPI setting into a scale, then derives from that scale rounded widths and a CSS rule
// held in one process-wide provider. A setting of 196608 gives 2.0.
double font_scale_from_dpi(int xft_dpi) { return xft_dpi < 1 ? 1.0 : xft_dpi / kXftDpiUnit; }

double current_font_scale() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return 1.0;
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  return font_scale_from_dpi(dpi);
}

int scaled_width(int base, double scale) { return static_cast<int>(std::lround(base * scale)); }

std::string pinned_type_css(double scale) {
  // Written negated so that a NaN scale also yields no rule.
  if (!(scale > kPinnedScale)) return {};
  // Never printf: after setlocale a German locale would write "75,0000", which is no CSS.
  char percent[32];
  // A scale of 2.0 gives 1.5 / 2.0 * 100, written "75.0000". The scale is above 1.5 here, so the
  // number stays below 100 and fits the buffer easily.
  auto [end, ec] = std::to_chars(percent, percent + sizeof percent, kPinnedScale / scale * 100.0,
                                 std::chars_format::fixed, 4);
  return ".nimbet-pinned-type { font-size: " + std::string(percent, end) + "%; }";
}

namespace {
std::string& loaded_text() {
  static std::string text;
  return text;
}
}  // namespace

const std::string& pinned_type_text() { return loaded_text(); }

void apply_font_scale_css(double scale) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // Initialised once, by the first call that finds a display; a call that returned above leaves it
  // for a later one.
  static GtkCssProvider* provider = [display] {
    auto* p = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(p),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return p;
  }();
  // Loading replaces the provider's previous content, so an empty text removes an earlier rule
  // when the scale drops back.
  loaded_text() = pinned_type_css(scale);
  gtk_css_provider_load_from_string(provider, loaded_text().c_str());
}

}  // namespace nimbet::ui
