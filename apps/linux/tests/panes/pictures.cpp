// Writes PNGs of the signed-in window over the real core and a seeded store, light and dark, into the
// folder given as the first argument: the three tiers (wide with a notification open, medium with the
// facet overlay open, narrow list and narrow detail), the open search bar, the banners, the toasts,
// the quit and clear-all dialogs, the shortcuts, the main menu and the list's context menu; the facet
// pane with a selection and a folded family and with a long application name; and the detail pane's
// presentations and placeholders. Run by tools/screenshots.
#include <adwaita.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/residency.hpp"
#include "glib/main_context_executor.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "tests/pictures.hpp"
#include "tests/window/support.hpp"
#include "timer.hpp"
#include "ui/detail.hpp"
#include "ui/facets.hpp"
#include "ui/inbox.hpp"
#include "ui/window.hpp"
#include "ui/window/banners.hpp"
#include "ui/window/history_actions.hpp"
#include "ui/window/core_mirror.hpp"
#include "ui/window/private.hpp"
#include "ui/window/quit.hpp"
#include "ui/window/surfaces.hpp"

namespace {

namespace w = nimbet::ui::window;
namespace t = nimbet::testing::window;
using namespace nimbet;

// Each sleep ends at once, so no picture waits for a delay that the core takes through its timer.
class ImmediateTimer final : public Timer {
 public:
  Task<void> sleep(std::uint64_t) override { co_return; }
};

// The same moment as `kNow`, so relative dates such as today's come out alike in each run.
class FixedWallClock final : public seams::WallClock {
 public:
  seams::DateTime now_local() const override {
    GTimeZone* utc = g_time_zone_new_utc();
    auto t = seams::DateTime(g_date_time_new(utc, 2026, 3, 10, 14, 30, 0));
    // The date holds its own reference to the zone, so this one can be dropped here.
    g_time_zone_unref(utc);
    return t;
  }
};

// The seeded dates count back from this. It has to stay equal to the moment in `FixedWallClock`,
// or the ages shown would be wrong.
constexpr std::int64_t kNow = 1'773'153'000;  // 2026-03-10 14:30 UTC

// The application name of the facet pane's long-name picture.
constexpr const char* kLongApplication = "Continuous Integration for staging.example.com";

// The core over a seeded store as a user has it: ids in date order, the newest unread, the live
// channel up.
struct World {
  // The world keeps its own pointer to the scripted service, so that a shot can queue answers
  // after the core was built.
  std::shared_ptr<testing::ScriptedHttp> http = std::make_shared<testing::ScriptedHttp>();
  std::shared_ptr<testing::ManualCredentialStore> credentials = std::make_shared<testing::ManualCredentialStore>();
  std::shared_ptr<Store> store = *Store::open_in_memory();
  std::shared_ptr<app::App> app;
  // Without the portal the clock format does not come from the desktop; the constructor sets it,
  // which keeps the pictures the same on each machine.
  std::shared_ptr<seams::ClockFormatWatch> clock_format =
      seams::ClockFormatWatch::create(seams::ClockFormatWatch::Sources{.portal = false});

  explicit World(bool long_application = false) {
    // Set before the core is created, so the core finds a stored token whenever it first asks.
    credentials->load_answer = CredentialState::stored("token");
    auto core = Nimbet::create(Config::default_config(), http, credentials, store, std::make_shared<ImmediateTimer>(),
                               std::make_shared<testing::ScriptedConnector>());
    // Set by hand, since no real connection is made.
    core->state().set_channel_state(ChannelState::Up);
    app = std::make_shared<app::App>(app::App{
        .core = core,
        .store = store,
        .inbox = Inbox::create(store),
        .settings = SettingsStore(nullptr),
        .executor = std::make_unique<glib::MainContextExecutor>(),
    });
    clock_format->notify(true);
    struct Row {
      // Seconds before `kNow`: 1500 puts "Disk almost full" at 14:05 on the same day.
      std::int64_t age;
      const char* application;
      const char* event;
      const char* description;
      const char* url;
      Priority priority;
    };
    // Oldest first: each row's id is one more than the one before.
    std::vector<Row> rows = {
        {400000, "Monitor", "Certificate renewed", "example.com is valid until June.", nullptr, Priority::normal},
        {90000, "Backups", "Weekly check passed", nullptr, nullptr, Priority::very_low},
        {52000, "Mail", "3 new messages", nullptr, nullptr, Priority::moderate},
        {4000, "Deploy", "Release 4.2 is live", "Rolled out to every region without errors.",
         "https://ci.example.com/pipelines/1842", Priority::high},
        {1500, "Monitor", "Disk almost full", "The volume /srv has 3% free space left.\nClean up or grow it soon.",
         "https://status.example.com/volumes/srv?tab=usage", Priority::emergency},
        {300, "Backups", "Nightly backup finished", "All 214 files were copied to the archive.", nullptr,
         Priority::normal},
    };
    if (long_application) {
      // 8000 seconds lies between the ages 52000 and 4000, so position 3 keeps the rows oldest
      // first. The rows after it get ids one higher.
      rows.insert(rows.begin() + 3, Row{8000, kLongApplication, "Build 1842 passed", nullptr, nullptr,
                                        Priority::normal});
    }
    std::vector<StoreOp> ops;
    std::int64_t id = 1;
    for (const auto& r : rows) {
      NotificationRecord rec;
      rec.id = id;
      rec.date = {kNow - r.age, 0};
      rec.application = r.application;
      rec.event = r.event;
      // A null text leaves the field unset, which is not the same as storing an empty one.
      if (r.description) rec.description = r.description;
      if (r.url) rec.url = r.url;
      rec.priority = r.priority;
      ops.push_back(StoreOp{rec, "notification", "upsert", id});
      ++id;
    }
    // The three newest are unread.
    StoreSyncMeta meta;
    // With six rows the watermark is 3 and the ids 4, 5 and 6 are unread; with the long-name row
    // it is 4 and 5, 6 and 7 are.
    meta.read_watermark = static_cast<std::int64_t>(rows.size()) - 3;
    (void)store->apply_sync_page(ops, "cursor", meta);
  }
};

// The ids of the seeded rows (without the long-name row).
constexpr std::int64_t kReleaseId = 4;
// Positions in the row table, counted from 1. They must be changed together with the table, since
// an id that no longer fits would open another notification without an error.
constexpr std::int64_t kDiskFullId = 5;

// Returns once the child is mapped, because a picture needs a widget that is on the screen. The
// caller destroys the window.
GtkWidget* present(GtkWidget* child, int width, int height) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_child(GTK_WINDOW(window), child);
  gtk_window_present(GTK_WINDOW(window));
  t::pump_until([&] { return gtk_widget_get_mapped(child); });
  return window;
}

// One state of the main window, taken at each of its widths. `set_up` runs on a window that is
// already signed in and settled, so it can use actions and child widgets directly.
struct WindowShot {
  const char* name;
  std::vector<int> widths;
  std::function<void(NimbetWindow*, World&)> set_up;
  bool popover = false;   // the picture shows a popover: a surface of its own, taken from the screen
  bool with_width = true;  // the width is part of the file name
};

// What the breakpoints set at a width.
const char* tier_at(int width) { return width < 680 ? "narrow" : width < 840 ? "medium" : ""; }

// The residency record of a signed-in window, running in the background or not.
void set_resident(NimbetWindow* win, bool resident) {
  // A new record for each call, so nothing carries over between the two quit pictures.
  auto record = std::make_shared<ports::Residency>(nullptr);
  record->signed_in = true;
  // Both are set alike: these pictures leave out a background permission that was asked for but
  // not granted.
  record->wanted = record->granted = resident;
  w::set_residency(win, record);
}

// The first mapped widget under `root` (itself included) that `wanted` accepts.
GtkWidget* find_mapped(GtkWidget* root, const std::function<bool(GtkWidget*)>& wanted) {
  // An unmapped widget ends the search in its branch, so a hidden page's widgets are not picked
  // instead of the visible ones.
  if (!gtk_widget_get_mapped(root)) return nullptr;
  if (wanted(root)) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    if (GtkWidget* found = find_mapped(c, wanted)) return found;
  }
  return nullptr;
}

// Opens the menu of the header bar that shows (the inbox's main menu).
void popup_main_menu(NimbetWindow* win) {
  // More than one header bar can exist in the window, so the mapped one is taken. If none is
  // found, nothing opens.
  if (GtkWidget* button = find_mapped(GTK_WIDGET(win), [](GtkWidget* w) { return GTK_IS_MENU_BUTTON(w); })) {
    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
  }
}

// Opens the list's context menu on the selected row, where a right click on it would.
void popup_context_menu(NimbetWindow* win) {
  GtkPopover* menu = ui::inbox_pane::context_menu(w::children(win).inbox_pane);
  // A popover's pointing rectangle is in the coordinates of its parent, so the row is measured
  // against the same widget.
  GtkWidget* list = gtk_widget_get_parent(GTK_WIDGET(menu));
  // The fallback position, kept when no selected row is mapped or its bounds cannot be computed.
  GdkRectangle at{160, 120, 1, 1};
  graphene_rect_t bounds;
  GtkWidget* row = find_mapped(list, [](GtkWidget* w) { return (gtk_widget_get_state_flags(w) & GTK_STATE_FLAG_SELECTED) != 0; });
  if (row && gtk_widget_compute_bounds(row, list, &bounds)) {
    // The middle of the row: a row that starts at 100 and is 60 high gives 130.
    at.y = static_cast<int>(bounds.origin.y + bounds.size.height / 2);
  }
  gtk_popover_set_pointing_to(menu, &at);
  gtk_popover_popup(menu);
}

// One widget in a plain window. `make` builds it from the world, and may queue service answers or
// change the filter before it does.
struct PaneShot {
  const char* name;
  int width;
  int height;
  std::function<GtkWidget*(World&)> make;
  bool long_application = false;  // the world holds a row of an application with a long name
};

// Goes through `FixedWallClock`, so the single panes and the whole window show the same time.
ui::DayClock picture_clock() {
  FixedWallClock wall;
  auto now = wall.now_local();
  return ui::day_clock_at(now.get(), true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: panes-pictures FOLDER\n");
    // 2 for wrong use, as opposed to the 1 returned at the end when a picture could not be
    // written.
    return 2;
  }
  const std::string folder = argv[1];
  g_mkdir_with_parents(folder.c_str(), 0755);
  t::init_toolkit();
  const char* quit[] = {"<Control>q", nullptr};
  // The shortcut is registered with the application, from where GTK menus take the key they show
  // beside an item.
  gtk_application_set_accels_for_action(t::application(), "app.quit", quit);
  // The application's quit action, as the program installs it, so that the menus offer it.
  GSimpleAction* quit_action = g_simple_action_new("quit", nullptr);
  g_action_map_add_action(G_ACTION_MAP(t::application()), G_ACTION(quit_action));
  // The application's action map holds its own reference.
  g_object_unref(quit_action);

  // Each entry gets its own world and window, so the order does not matter and one entry cannot
  // change the picture of another.
  const std::vector<WindowShot> windows = {
      {"panes-wide", {1200}, [](NimbetWindow* win, World&) { w::open_notification(win, kDiskFullId); }, false,
       false},
      {"panes-medium-facets", {760},
       [](NimbetWindow* win, World&) {
         w::choose_facet(win, ui::FacetChoice::facet(SidebarFacet::application("Monitor")));
         // At this width the facet pane lies over the list and has to be opened explicitly.
         adw_overlay_split_view_set_show_sidebar(w::children(win).facet_split, TRUE);
       },
       false, false},
      {"panes-narrow-list", {600}, [](NimbetWindow*, World&) {}, false, false},
      {"panes-narrow-detail", {600}, [](NimbetWindow* win, World&) { w::open_notification(win, kReleaseId); },
       false, false},
      {"search-open", {1024, 600},
       [](NimbetWindow* win, World&) {
         // The search bar is opened through the window's action, as the shortcut would do it,
         // before the text is typed.
         g_action_group_activate_action(G_ACTION_GROUP(win), "find", nullptr);
         gtk_editable_set_text(GTK_EDITABLE(w::children(win).search_entry), "backup");
       }},
      {"signed-in-alert-banner", {1024, 600},
       [](NimbetWindow* win, World&) {
         // The update is available in both banner pictures and only the alerting state differs, so
         // this one shows which banner goes first.
         w::set_available_update(win, "2.1.0");
         w::set_alerting_source(win, [] { return ports::AlertingState::EntryAbsent; });
         w::show_alerting(win);
       }},
      {"signed-in-update-banner", {1024, 600},
       [](NimbetWindow* win, World&) {
         w::set_alerting_source(win, [] { return ports::AlertingState::EntryPresent; });
         w::show_alerting(win);
         w::set_available_update(win, "2.1.0");
       }},
      {"signed-in-toast", {1024, 600},
       [](NimbetWindow* win, World&) { w::report_action_failure(win, NimbetError{}, ui::InboxAction::Delete); }},
      {"clear-all-confirm", {1024, 600}, [](NimbetWindow* win, World& world) { w::confirm_clear_all(win, app::ports_of(world.app)); }},
      {"clear-all-failed-toast", {1024, 600},
       [](NimbetWindow* win, World&) { w::report_action_failure(win, NimbetError{}, ui::InboxAction::ClearAll); }},
      {"quit-leaving", {1024, 600},
       [](NimbetWindow* win, World& world) {
         set_resident(win, false);
         w::confirm_quit(win, false, app::ports_of(world.app));
       }},
      {"quit-resident", {1024, 600},
       [](NimbetWindow* win, World& world) {
         set_resident(win, true);
         w::confirm_quit(win, true, app::ports_of(world.app));
       }},
      {"shortcuts", {1024, 600}, [](NimbetWindow* win, World&) { w::present_shortcuts(win); }},
      {"main-menu", {1024, 600},
       [](NimbetWindow* win, World&) { popup_main_menu(win); }, true},
      {"context-menu", {1024},
       [](NimbetWindow* win, World&) {
         w::open_notification(win, kDiskFullId);
         // The row has to be selected and laid out before the menu can be placed on it.
         nimbet::testing::settle(300);
         popup_context_menu(win);
       },
       true},
  };
  const std::vector<PaneShot> panes = {
      {"facets-selection-folded", 300, 560,
       [](World& world) {
         auto* pane = NIMBET_FACET_PANE(g_object_new(NIMBET_TYPE_FACET_PANE, nullptr));
         world.app->inbox->toggle_facet(SidebarFacet::application("Monitor"));
         world.app->inbox->toggle_facet(SidebarFacet::priority(Priority::high));
         ui::facet_pane::rebuild_facets(pane, *world.app->inbox->facets());
         // Folded after the rebuild, when the section exists.
         ui::facet_pane::toggle_section(pane, FacetSectionKind::Priorities);
         return GTK_WIDGET(pane);
       }},
      {"facets-long-name", 300, 560,
       [](World& world) {
         auto* pane = NIMBET_FACET_PANE(g_object_new(NIMBET_TYPE_FACET_PANE, nullptr));
         world.app->inbox->toggle_facet(SidebarFacet::application(kLongApplication));
         ui::facet_pane::rebuild_facets(pane, *world.app->inbox->facets());
         return GTK_WIDGET(pane);
       },
       true},
      {"detail-link-card", 640, 520,
       [](World& world) { return GTK_WIDGET(ui::detail::new_pane(app::ports_of(world.app), kDiskFullId, picture_clock())); }},
      {"detail-loading", 640, 400,
       [](World& world) {
         // The held answer is never released, so the spinner is still there when the picture is
         // taken. Id 99 is not in the store, which makes the pane ask the service.
         world.http->push_hold();
         return GTK_WIDGET(ui::detail::new_pane(app::ports_of(world.app), 99, picture_clock()));
       }},
      {"detail-gone", 640, 400,
       [](World& world) {
         // Queued before the pane is created, because the pane sends its request on its own.
         world.http->push_json(404, R"({"code":"not_found","detail":"d","instance":"/i","status":404,"title":"t"})");
         return GTK_WIDGET(ui::detail::new_pane(app::ports_of(world.app), 98, picture_clock()));
       }},
      {"detail-failed", 640, 400,
       [](World& world) {
         world.http->push_json(500, R"({"code":"internal","detail":"d","instance":"/i","status":500,"title":"t"})");
         return GTK_WIDGET(ui::detail::new_pane(app::ports_of(world.app), 97, picture_clock()));
       }},
      {"detail-no-selection", 640, 400, [](World&) { return ui::detail::no_selection_placeholder(); }},
      {"detail-selection-count", 640, 400, [](World&) { return ui::detail::selection_count_placeholder(3); }},
  };

  // A picture that cannot be written is counted and the run goes on, so one failure does not cost
  // the others.
  int failures = 0;
  auto take = [&](const WindowShot& shot, int width, const std::string& variant) {
    // A new world for each picture. Declared before the window, it is still alive when the window
    // is destroyed at the end.
    World world;
    NimbetWindow* win = t::new_window(width, 720);
    w::attach_core(win, app::ports_of(world.app), std::make_shared<FixedWallClock>(), world.clock_format);
    w::apply_session_state(win, ports::SessionView::signed_in());
    // The tier is set here by hand: 600 gives "narrow" and 760 "medium". From 840 on `tier_at`
    // names none and the property keeps its default.
    if (*tier_at(width)) g_object_set(win, "shell-tier", tier_at(width), nullptr);
    // The signed-in page has to be in place before `set_up` works on it; the longer wait after it
    // lets animations end.
    nimbet::testing::settle(300);
    shot.set_up(win, world);
    nimbet::testing::settle(700);
    // For example search-open-600-dark.png, or panes-wide-light.png for a shot without the width.
    const std::string path =
        folder + "/" + shot.name + (shot.with_width ? "-" + std::to_string(width) : "") + variant + ".png";
    // A popover is not part of the window's own drawing, so those shots are read from the screen
    // instead.
    if (!(shot.popover ? nimbet::testing::save_screen_png(GTK_WIDGET(win), path)
                       : nimbet::testing::save_png(GTK_WIDGET(win), path))) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
      ++failures;
    }
    // Closed by force, so that a dialog which asks something cannot hold on to a window about to
    // be destroyed.
    if (AdwDialog* d = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(win))) {
      adw_dialog_force_close(d);
    }
    t::destroy_window(win);
  };
  for (bool dark : {false, true}) {
    // The style manager is shared by the whole process, so the scheme is set once for each round,
    // before its windows are created.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                       dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    const std::string scheme = dark ? "-dark" : "-light";
    for (const auto& shot : windows) {
      for (int width : shot.widths) take(shot, width, scheme);
    }
    for (const auto& shot : panes) {
      // Outlives the window made below, since the pane works on this world's core until
      // `gtk_window_destroy`.
      World world(shot.long_application);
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
  // Right to left: the wide window and the shortcuts.
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_FORCE_LIGHT);
  // The default applies to widgets without a direction of their own, so the windows created from
  // here on are mirrored.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  for (const auto& shot : windows) {
    const std::string name = shot.name;
    // The names are compared with the table above; a renamed entry would drop out of the
    // right-to-left pictures without an error.
    if (name != "panes-wide" && name != "shortcuts") continue;
    // In the light scheme only: panes-wide-rtl.png, shortcuts-1024-rtl.png and
    // shortcuts-600-rtl.png.
    for (int width : shot.widths) take(shot, width, "-rtl");
  }
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
  return failures == 0 ? 0 : 1;
}
