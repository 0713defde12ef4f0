// Pictures of the preferences dialog for tools/screenshots: 12-hour and 24-hour clocks, a paused
// destination, an unregistered desktop, web rows opening and failed; light and dark, 700 and 600 px
// wide.
//
//   settings-screenshots OUTPUT_DIR
#include <adwaita.h>

#include <filesystem>
#include <format>
#include <functional>
#include <string>

#include "i18n.hpp"
#include "tests/pictures.hpp"
#include "tests/settings_dialog/fixture.hpp"

namespace nimbet::testing::settings_dialog {
namespace {

struct Scene : DialogFixture {
  void TestBody() override {}
};

// Each scene on the fixture's 700 px window and on a 600 px one (the window's narrow width).
int shoot(const std::filesystem::path& out, const char* name, const std::function<void(Scene&)>& scene) {
  int failures = 0;
  for (bool dark : {false, true}) {
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                       dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    for (bool narrow : {false, true}) {
      Scene s;
      if (narrow) {
        gtk_window_set_default_size(s.window, 600, 900);
        pump_until([&] { return gtk_widget_get_width(GTK_WIDGET(s.window)) <= 600; });
      }
      scene(s);
      pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(s.dialog)); });
      nimbet::testing::settle(800);  // the main loop runs through the dialog's opening transition
      const std::string path =
          (out / std::format("preferences-{}{}-{}.png", name, narrow ? "-600" : "", dark ? "dark" : "light")).string();
      if (!nimbet::testing::save_png(GTK_WIDGET(s.window), path)) {
        g_printerr("could not write %s\n", path.c_str());
        ++failures;
      }
    }
  }
  return failures;
}

}  // namespace
}  // namespace nimbet::testing::settings_dialog

int main(int argc, char** argv) {
  using namespace nimbet::testing::settings_dialog;
  if (argc != 2) {
    g_printerr("usage: settings-screenshots OUTPUT_DIR\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  // The build's English catalog, so that the pictures show words.
  nimbet::i18n::init();
  init_toolkit();
  int failures = 0;
  failures += shoot(out, "12h", [](Scene& s) {
    s.register_destination(destination("22:00", "07:30"));
    s.open(true);
  });
  failures += shoot(out, "24h", [](Scene& s) {
    s.register_destination(destination("22:00", "07:30"));
    s.open(false);
  });
  failures += shoot(out, "paused", [](Scene& s) {
    s.register_destination(destination("22:00", "07:00", true));
    s.open(false);
  });
  failures += shoot(out, "unregistered", [](Scene& s) { s.open(false); });
  failures += shoot(out, "web-rows", [](Scene& s) {
    s.register_destination(destination());
    s.links->mark_opening(nimbet::WebSettingsTarget::Sources);
    s.links->finish(nimbet::WebSettingsTarget::Destinations, true);
    s.open(false);
    // The rows sit at the end of the page.
    auto* page = gtk_widget_get_ancestor(GTK_WIDGET(nimbet::ui::preferences::children(s.dialog).web_group),
                                         ADW_TYPE_PREFERENCES_PAGE);
    nimbet::testing::settings_dialog::pump();
    if (page) adw_preferences_page_scroll_to_top(ADW_PREFERENCES_PAGE(page));
    GtkWidget* scroller = gtk_widget_get_ancestor(GTK_WIDGET(nimbet::ui::preferences::children(s.dialog).web_group),
                                                  GTK_TYPE_SCROLLED_WINDOW);
    if (scroller) {
      GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
      gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj));
    }
  });
  return failures == 0 ? 0 : 1;
}
