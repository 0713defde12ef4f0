// Writes PNGs of the signed-in window over the real core (wide with three columns, medium with the
// facet overlay open, narrow list and narrow detail), the facet pane with a selection and a folded
// family, and the detail pane's presentations and placeholders, light and dark, into the folder given
// as the first argument. Run by tools/screenshots.
#include <adwaita.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "glib/main_context_executor.hpp"
#include "nimbet.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "tests/pictures.hpp"
#include "tests/window/support.hpp"
#include "timer.hpp"
#include "ui/detail.hpp"
#include "ui/facets.hpp"
#include "ui/window/mirror.hpp"
#include "ui/window/private.hpp"
#include "ui/window/surfaces.hpp"

namespace {

namespace w = nimbet::ui::window;
namespace t = nimbet::testing::window;
using namespace nimbet;

class ImmediateTimer final : public Timer {
 public:
  Task<void> sleep(std::uint64_t) override { co_return; }
};

class FixedWallClock final : public seams::WallClock {
 public:
  seams::DateTime now_local() const override {
    GTimeZone* utc = g_time_zone_new_utc();
    auto t = seams::DateTime(g_date_time_new(utc, 2026, 3, 10, 14, 30, 0));
    g_time_zone_unref(utc);
    return t;
  }
};

constexpr std::int64_t kNow = 1'773'153'000;  // 2026-03-10 14:30 UTC

struct World {
  std::shared_ptr<testing::ScriptedHttp> http = std::make_shared<testing::ScriptedHttp>();
  std::shared_ptr<testing::ManualCredentialStore> credentials = std::make_shared<testing::ManualCredentialStore>();
  std::shared_ptr<Store> store = *Store::open_in_memory();
  std::shared_ptr<app::App> app;
  std::shared_ptr<seams::ClockFormatWatch> clock_format =
      seams::ClockFormatWatch::create(seams::ClockFormatWatch::Sources{.portal = false});

  World() {
    credentials->load_answer = CredentialState::stored("token");
    auto core = Nimbet::create(Config::default_config(), http, credentials, store, std::make_shared<ImmediateTimer>(),
                               std::make_shared<testing::ScriptedConnector>());
    app = std::make_shared<app::App>(app::App{
        .core = core,
        .store = store,
        .inbox = Inbox::create(store),
        .settings = SettingsStore(nullptr),
        .executor = std::make_unique<glib::MainContextExecutor>(),
    });
    clock_format->notify(true);
    struct Row {
      std::int64_t age;
      const char* application;
      const char* event;
      const char* description;
      const char* url;
      Priority priority;
    };
    const Row rows[] = {
        {300, "Backups", "Nightly backup finished", "All 214 files were copied to the archive.", nullptr,
         Priority::normal},
        {1500, "Monitor", "Disk almost full", "The volume /srv has 3% free space left.\nClean up or grow it soon.",
         "https://status.example.com/volumes/srv?tab=usage", Priority::emergency},
        {4000, "Deploy", "Release 4.2 is live", "Rolled out to every region without errors.",
         "https://ci.example.com/pipelines/1842", Priority::high},
        {52000, "Mail", "3 new messages", nullptr, nullptr, Priority::moderate},
        {90000, "Backups", "Weekly check passed", nullptr, nullptr, Priority::very_low},
        {400000, "Monitor", "Certificate renewed", "example.com is valid until June.", nullptr, Priority::normal},
    };
    std::vector<StoreOp> ops;
    std::int64_t id = 1;
    for (const auto& r : rows) {
      NotificationRecord rec;
      rec.id = id;
      rec.date = {kNow - r.age, 0};
      rec.application = r.application;
      rec.event = r.event;
      if (r.description) rec.description = r.description;
      if (r.url) rec.url = r.url;
      rec.priority = r.priority;
      ops.push_back(StoreOp{rec, "notification", "upsert", id});
      ++id;
    }
    StoreSyncMeta meta;
    meta.read_watermark = 3;
    (void)store->apply_sync_page(ops, "cursor", meta);
  }
};

GtkWidget* present(GtkWidget* child, int width, int height) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_child(GTK_WINDOW(window), child);
  gtk_window_present(GTK_WINDOW(window));
  t::pump_until([&] { return gtk_widget_get_mapped(child); });
  return window;
}

struct WindowShot {
  const char* name;
  int width;
  const char* tier;  // what the breakpoints set at that width
  std::function<void(NimbetWindow*)> set_up;
};

struct PaneShot {
  const char* name;
  int width;
  int height;
  std::function<GtkWidget*(World&)> make;
};

ui::DayClock picture_clock() {
  FixedWallClock wall;
  auto now = wall.now_local();
  return ui::day_clock_at(now.get(), true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: panes-pictures FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  g_mkdir_with_parents(folder.c_str(), 0755);
  t::init_toolkit();

  const std::vector<WindowShot> windows = {
      {"panes-wide", 1200, "",
       [](NimbetWindow* win) {
         w::open_notification(win, 2);
       }},
      {"panes-medium-facets", 760, "medium",
       [](NimbetWindow* win) {
         w::choose_facet(win, ui::FacetChoice::facet(SidebarFacet::application("Monitor")));
         adw_overlay_split_view_set_show_sidebar(w::children(win).facet_split, TRUE);
       }},
      {"panes-narrow-list", 600, "narrow", [](NimbetWindow*) {}},
      {"panes-narrow-detail", 600, "narrow", [](NimbetWindow* win) { w::open_notification(win, 3); }},
  };
  const std::vector<PaneShot> panes = {
      {"facets-selection-folded", 300, 560,
       [](World& world) {
         auto* pane = NIMBET_FACET_PANE(g_object_new(NIMBET_TYPE_FACET_PANE, nullptr));
         world.app->inbox->toggle_facet(SidebarFacet::application("Monitor"));
         world.app->inbox->toggle_facet(SidebarFacet::priority(Priority::high));
         ui::facet_pane::rebuild_facets(pane, *world.app->inbox->facets());
         ui::facet_pane::toggle_section(pane, FacetSectionKind::Priorities);
         return GTK_WIDGET(pane);
       }},
      {"detail-link-card", 640, 520,
       [](World& world) { return GTK_WIDGET(ui::detail::new_pane(world.app, 2, picture_clock())); }},
      {"detail-loading", 640, 400,
       [](World& world) {
         world.http->push_hold();
         return GTK_WIDGET(ui::detail::new_pane(world.app, 99, picture_clock()));
       }},
      {"detail-gone", 640, 400,
       [](World& world) {
         world.http->push_json(404, R"({"code":"not_found","detail":"d","instance":"/i","status":404,"title":"t"})");
         return GTK_WIDGET(ui::detail::new_pane(world.app, 98, picture_clock()));
       }},
      {"detail-failed", 640, 400,
       [](World& world) {
         world.http->push_json(500, R"({"code":"internal","detail":"d","instance":"/i","status":500,"title":"t"})");
         return GTK_WIDGET(ui::detail::new_pane(world.app, 97, picture_clock()));
       }},
      {"detail-no-selection", 640, 400, [](World&) { return ui::detail::no_selection_placeholder(); }},
      {"detail-selection-count", 640, 400, [](World&) { return ui::detail::selection_count_placeholder(3); }},
  };

  int failures = 0;
  for (bool dark : {false, true}) {
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                       dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    const std::string scheme = dark ? "-dark" : "-light";
    for (const auto& shot : windows) {
      World world;
      NimbetWindow* win = t::new_window(shot.width, 720);
      w::attach_core(win, world.app, std::make_shared<FixedWallClock>(), world.clock_format);
      w::apply_session_state(win, app::SessionView::signed_in());
      if (*shot.tier) g_object_set(win, "shell-tier", shot.tier, nullptr);
      shot.set_up(win);
      nimbet::testing::settle(700);
      const std::string path = folder + "/" + shot.name + scheme + ".png";
      if (!nimbet::testing::save_png(GTK_WIDGET(win), path)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        ++failures;
      }
      t::destroy_window(win);
    }
    for (const auto& shot : panes) {
      World world;
      GtkWidget* window = present(shot.make(world), shot.width, shot.height);
      nimbet::testing::settle(700);
      const std::string path = folder + "/" + shot.name + scheme + ".png";
      if (!nimbet::testing::save_png(window, path)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        ++failures;
      }
      gtk_window_destroy(GTK_WINDOW(window));
      t::pump();
    }
  }
  return failures == 0 ? 0 : 1;
}
