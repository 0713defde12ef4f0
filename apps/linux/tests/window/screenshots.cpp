// Writes a PNG of every session surface of the main window but the signed-in one (whose pictures
// panes-pictures takes over a seeded store), light and dark, wide (1024 px) and narrow (600 px), and
// the sign-in footer right to left, into the folder given as the first argument. Run by
// tools/screenshots.
#include <adwaita.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <libintl.h>
#include <string>
#include <vector>

#include "tests/pictures.hpp"
#include "tests/window/support.hpp"
#include "ui/window.hpp"
#include "ui/window/private.hpp"
#include "ui/window/surfaces.hpp"

namespace {

namespace w = nimbet::ui::window;
namespace t = nimbet::testing::window;
using w::Surface;

w::SurfaceView view(Surface surface, std::optional<std::string_view> notice = {}) {
  w::SurfaceView v;
  v.surface = surface;
  v.notice = notice;
  return v;
}

struct Shot {
  const char* name;
  std::function<void(NimbetWindow*)> set_up;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-screenshots FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  g_mkdir_with_parents(folder.c_str(), 0755);
  t::init_toolkit();
  const char* quit[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(t::application(), "app.quit", quit);

  nimbet::DeviceCode code{"WDJB-MJHT", "https://nimbet.app/device"};
  const std::vector<Shot> shots = {
      {"starting", [](NimbetWindow* win) { w::show_session(win, view(Surface::Starting)); }},
      {"locked", [](NimbetWindow* win) { w::show_session(win, view(Surface::Locked)); }},
      {"signed-out", [](NimbetWindow* win) { w::show_session(win, view(Surface::SignedOut)); }},
      {"signed-out-notice",
       [](NimbetWindow* win) { w::show_session(win, view(Surface::SignedOut, "session_notice_offline")); }},
      {"signing-in-waiting", [](NimbetWindow* win) { w::show_session(win, view(Surface::SigningIn)); }},
      {"signing-in-code",
       [code](NimbetWindow* win) {
         auto v = view(Surface::SigningIn);
         v.code = code;
         w::show_session(win, v);
       }},
      {"unavailable",
       [](NimbetWindow* win) {
         gtk_label_set_text(w::children(win).unavailable_detail, "store failure: unable to open database file");
         w::show_session(win, view(Surface::Unavailable));
       }},
  };

  int failures = 0;
  auto take = [&](const Shot& shot, int width, const std::string& variant) {
    NimbetWindow* win = t::new_window(width, 700);
    // The session actions, as the first activation installs them.
    w::install_log_in_action(win, [] {});
    w::install_cancel_log_in_action(win, [] {});
    w::install_retry_unlock_action(win, [] {});
    shot.set_up(win);
    nimbet::testing::settle(700);
    std::string path = folder + "/" + shot.name + "-" + std::to_string(width) + variant + ".png";
    if (!nimbet::testing::save_png(GTK_WIDGET(win), path)) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
      ++failures;
    }
    t::destroy_window(win);
  };
  for (bool dark : {false, true}) {
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                       dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    for (int width : {1024, 600}) {
      for (const auto& shot : shots) take(shot, width, dark ? "-dark" : "-light");
    }
  }
  // Right to left: the sign-in footer with its isolated code and address.
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_FORCE_LIGHT);
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  for (const auto& shot : shots) {
    const std::string name = shot.name;
    if (name != "signing-in-waiting" && name != "signing-in-code") continue;
    for (int width : {1024, 600}) take(shot, width, "-rtl");
  }
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
  return failures == 0 ? 0 : 1;
}
