// Writes pictures of the about dialog, light and dark, on a 620 px and a 600 px window (the main
// window's narrow width), into the folder given as the first argument:
// the main page, the diagnostics with the copy toast, the acknowledgements list, one licence page and
// the support-unavailable alert. Run by tools/screenshots.
#include <adwaita.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/about/support.hpp"
#include "tests/pictures.hpp"
#include "ui/about.hpp"

namespace {

namespace t = nimbet::testing::about;
namespace about = nimbet::ui::about;

// Builds the about dialog in each wanted state and saves it as a PNG. Every combination of colour
// scheme, shot and width gets its own browser, window and dialog: the dialog is presented, the
// shot's `set_up` brings it into its state, and the window is saved after a pause. Two schemes,
// five shots and two widths make 20 pictures. A picture that cannot be written is reported and
// counted, and the rest still run; the exit status is then 1, or 2 when no folder was given.
template <class T>
T* child(NimbetAboutDialog* dialog, const char* id) {
  return reinterpret_cast<T*>(gtk_widget_get_template_child(GTK_WIDGET(dialog), NIMBET_TYPE_ABOUT_DIALOG, id));
}

// `name` becomes part of the file name; `set_up` gets a dialog that is already on screen.
struct Shot {
  const char* name;
  std::function<void(NimbetAboutDialog*, t::FakeBrowser&)> set_up;
};

void scroll_to_end(NimbetAboutDialog* dialog) {
  auto* page = adw_navigation_view_get_visible_page(child<AdwNavigationView>(dialog, "pages"));
  for (GtkWidget* w : t::find_all(GTK_WIDGET(page), GTK_TYPE_SCROLLED_WINDOW)) {
    auto* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w));
    // The adjustment limits the value to upper minus page size: with an upper of 1000 and a page
    // of 700 it stops at 300, the end.
    gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: about-screenshots FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  g_mkdir_with_parents(folder.c_str(), 0755);
  // Fixed values, so the diagnostics in the pictures do not depend on the desktop that makes them.
  g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
  g_setenv("XDG_SESSION_TYPE", "wayland", TRUE);
  t::init_toolkit();
  // The support-unavailable picture logs the failed link's warning; that is expected here.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));

  const std::vector<Shot> shots = {
      {"main", [](NimbetAboutDialog*, t::FakeBrowser&) {}},
      {"diagnostics",
       [](NimbetAboutDialog* d, t::FakeBrowser&) {
         scroll_to_end(d);
         g_signal_emit_by_name(child<GtkButton>(d, "copy_diagnostics"), "clicked");
       }},
      {"acknowledgements", [](NimbetAboutDialog* d, t::FakeBrowser&) { about::show_acknowledgements(d); }},
      {"licence",
       [](NimbetAboutDialog* d, t::FakeBrowser&) {
         about::show_acknowledgements(d);
         // The list is filled when its page is first shown, so its rows are looked up after a
         // pause.
         nimbet::testing::settle(400);
         auto* list = GTK_WIDGET(child<GtkListBox>(d, "components"));
         for (GtkWidget* row : t::find_all(list, ADW_TYPE_ACTION_ROW)) {
           if (g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), "GTK") == 0) {
             g_signal_emit_by_name(row, "activated");
           }
         }
       }},
      {"support-unavailable",
       [](NimbetAboutDialog* d, t::FakeBrowser& browser) {
         // Has to be set before the row is activated, as the alert appears only when opening
         // fails.
         browser.failure = "no handler for mailto";
         g_signal_emit_by_name(child<AdwActionRow>(d, "support_row"), "activated");
       }},
  };

  int failures = 0;
  for (const char* scheme : {"light", "dark"}) {
    // Applies to the whole application, so it is set once per scheme, before that scheme's windows
    // are made.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), g_str_equal(scheme, "dark")
                                                                            ? ADW_COLOR_SCHEME_FORCE_DARK
                                                                            : ADW_COLOR_SCHEME_FORCE_LIGHT);
    for (const auto& shot : shots) {
      for (int width : {620, 600}) {
        // A new browser each time, so the failure set for one picture does not reach the next.
        auto browser = std::make_shared<t::FakeBrowser>();
        GtkWindow* window = t::new_host_window(width, 760);
        auto* dialog = about::new_dialog(browser, true);
        adw_dialog_present(ADW_DIALOG(dialog), GTK_WIDGET(window));
        nimbet::testing::settle(500);
        shot.set_up(dialog, *browser);
        // Gives the toast, page change or alert started by `set_up` time to appear before the
        // picture is taken.
        nimbet::testing::settle(900);
        // Only the narrow width is named: "about-main-light.png" is 620 px wide,
        // "about-main-600-light.png" is 600.
        const std::string path =
            folder + "/about-" + shot.name + (width == 600 ? "-600-" : "-") + scheme + ".png";
        if (!nimbet::testing::save_png(GTK_WIDGET(window), path)) {
          std::fprintf(stderr, "could not write %s\n", path.c_str());
          ++failures;
        }
        adw_dialog_force_close(ADW_DIALOG(dialog));
        t::destroy_window(window);
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
