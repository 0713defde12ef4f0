// Writes PNGs of the dialogs and toast of the window's history actions and quit flow (the two
// quit dialogs, the clear-all confirmation, a failure toast), light and dark, wide and narrow, into
// the folder given as the first argument. Run by tools/screenshots.
#include <adwaita.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/residency.hpp"
#include "tests/pictures.hpp"
#include "tests/window/actions_support.hpp"
#include "tests/window/support.hpp"
#include "ui/window/banners.hpp"
#include "ui/window/history.hpp"
#include "ui/window/private.hpp"
#include "ui/window/quit.hpp"
#include "ui/window/surfaces.hpp"

namespace {

namespace w = nimbet::ui::window;
namespace t = nimbet::testing::window;

// One picture: `name` starts the file name, and `set_up` brings a fresh window into the state to
// be drawn.
struct Shot {
  const char* name;
  std::function<void(NimbetWindow*, const std::shared_ptr<nimbet::app::App>&)> set_up;
};

// Puts the window in the signed-in state that every shot starts from. `wanted` and `granted` are
// set together, so no shot shows residency that was wanted but not granted.
void signed_in(NimbetWindow* win, bool resident) {
  w::SurfaceView v;
  v.surface = w::Surface::SignedIn;
  w::show_session(win, v);
  auto record = std::make_shared<nimbet::app::Residency>(nullptr);
  record->signed_in = true;
  record->wanted = record->granted = resident;
  w::set_residency(win, record);
}

}  // namespace

// Exits with 2 when the folder argument is missing, 1 when at least one picture could not be
// written, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-actions-screenshots FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  g_mkdir_with_parents(folder.c_str(), 0755);
  t::init_toolkit();

  const std::vector<Shot> shots = {
      {"quit-leaving",
       [](NimbetWindow* win, const auto& app) {
         signed_in(win, false);
         w::confirm_quit(win, false, app);
       }},
      {"quit-resident",
       [](NimbetWindow* win, const auto& app) {
         signed_in(win, true);
         w::confirm_quit(win, true, app);
       }},
      {"clear-all-confirm",
       [](NimbetWindow* win, const auto& app) {
         signed_in(win, false);
         // The totals are written straight into the window's state, before the confirmation is
         // opened.
         w::state(win).page_totals = w::PageTotals{.unread_total = 2, .inbox_total = 3};
         w::confirm_clear_all(win, app);
       }},
      {"clear-all-failed-toast",
       [](NimbetWindow* win, const auto&) {
         signed_in(win, false);
         w::report_action_failure(win, nimbet::NimbetError{}, nimbet::ui::InboxAction::ClearAll);
       }},
  };

  int failures = 0;
  // Two colour schemes, two widths and four shots make 16 files, for example
  // quit-leaving-600-dark.png.
  for (bool dark : {false, true}) {
    // The scheme is forced so that the desktop's own preference cannot change the pictures.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                       dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    for (int width : {1024, 600}) {
      for (const auto& shot : shots) {
        // Each shot gets its own core and window, so nothing carries over. The core is declared
        // first and outlives the window, which is destroyed at the end of the pass.
        t::CoreApp core;
        NimbetWindow* win = t::new_window(width, 700);
        shot.set_up(win, core.app);
        nimbet::testing::settle(700);
        std::string path =
            folder + "/" + shot.name + "-" + std::to_string(width) + (dark ? "-dark" : "-light") + ".png";
        // A failed write is counted and the loop goes on, so the other pictures are still made.
        if (!nimbet::testing::save_png(GTK_WIDGET(win), path)) {
          std::fprintf(stderr, "could not write %s\n", path.c_str());
          ++failures;
        }
        // The toast shot opens no dialog, hence the null check. An open dialog is closed by force,
        // without asking whether it may close, before its window is destroyed.
        if (AdwDialog* d = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(win))) {
          adw_dialog_force_close(d);
        }
        t::destroy_window(win);
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
