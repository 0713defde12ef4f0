// The window attached to the real core on an in-memory store, with an injected wall clock and
// clock-format watch: the day clock across midnight, clock-format and zone changes, refreshes that
// change nothing, the facet choices by tier, the remembered facets-shown choice, the facets toggle and
// the font scale with its pinned-type rule; over a file store, the page read on a worker: a later search or
// store change wins over a refresh still being read, and a refresh outliving the window does nothing;
// with real key presses: Tab and the arrow keys in the lists, the selection after a deleted block, a
// new session's list at its top, and the focus kept off the delete button.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "glib/main_context_executor.hpp"
#include "i18n.hpp"
#include "nimbet.hpp"
#include "scripted_http.hpp"
#include "scripted_ws.hpp"
#include "search_text.hpp"
#include "tests/window/support.hpp"
#include "tests/x11_keys.hpp"
#include "timer.hpp"
#include "ui/detail.hpp"
#include "ui/facets.hpp"
#include "ui/inbox.hpp"
#include "ui/inbox/row.hpp"
#include "ui/inbox/row_item.hpp"
#include "ui/window/font_scale.hpp"
#include "ui/window/core_mirror.hpp"
#include "ui/window/private.hpp"
#include "ui/window/surfaces.hpp"

namespace nimbet::ui::window {
namespace {

using nimbet::testing::window::destroy_window;
using nimbet::testing::window::new_window;
using nimbet::testing::window::pump;
using nimbet::testing::window::pump_until;

class ImmediateTimer final : public Timer {
 public:
  Task<void> sleep(std::uint64_t) override { co_return; }
};

// The local date-time the test sets.
class TestWallClock final : public seams::WallClock {
 public:
  seams::DateTime now_local() const override { return seams::DateTime(g_date_time_ref(now.get())); }
  void set(const char* zone_id, int year, int month, int day, int hour, int minute) {
    GTimeZone* zone = g_time_zone_new_identifier(zone_id);
    now.reset(g_date_time_new(zone, year, month, day, hour, minute, 0));
    g_time_zone_unref(zone);
  }
  seams::DateTime now;
};

std::int64_t unix_at(const char* zone_id, int year, int month, int day, int hour, int minute) {
  GTimeZone* zone = g_time_zone_new_identifier(zone_id);
  GDateTime* t = g_date_time_new(zone, year, month, day, hour, minute, 0);
  const std::int64_t out = g_date_time_to_unix(t);
  g_date_time_unref(t);
  g_time_zone_unref(zone);
  return out;
}

NotificationRecord record_at(std::int64_t id, std::int64_t seconds, std::string application = "Backups") {
  NotificationRecord r;
  r.id = id;
  r.date = {seconds, 0};
  r.application = std::move(application);
  r.event = "Event " + std::to_string(id);
  return r;
}

std::vector<std::string> labels(GtkWidget* root) {
  std::vector<std::string> out;
  for (GtkWidget* w : nimbet::testing::window::find_all(root, GTK_TYPE_LABEL)) {
    out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  }
  return out;
}

bool has_label(GtkWidget* root, const std::string& text) {
  for (const auto& l : labels(root)) {
    if (l == text) return true;
  }
  return false;
}

struct Attached {
  std::shared_ptr<nimbet::testing::ScriptedHttp> http = std::make_shared<nimbet::testing::ScriptedHttp>();
  std::shared_ptr<nimbet::testing::ManualCredentialStore> credentials =
      std::make_shared<nimbet::testing::ManualCredentialStore>();
  std::shared_ptr<Store> store = *Store::open_in_memory();
  std::shared_ptr<app::App> app;
  std::shared_ptr<TestWallClock> wall = std::make_shared<TestWallClock>();
  std::shared_ptr<seams::ClockFormatWatch> clock_format;
  NimbetWindow* window = nullptr;
  int facets_shown_writes = 0;

  explicit Attached(int width = 1024, GSettings* settings = nullptr, std::shared_ptr<Store> on = nullptr) {
    if (on) store = std::move(on);
    auto core = Nimbet::create(Config::default_config(), http, credentials, store, std::make_shared<ImmediateTimer>(),
                               std::make_shared<nimbet::testing::ScriptedConnector>());
    app = std::make_shared<app::App>(app::App{
        .core = core,
        .store = store,
        .inbox = Inbox::create(store),
        .settings = SettingsStore(settings),
        .executor = std::make_unique<glib::MainContextExecutor>(),
    });
    if (settings) {
      settings_handler = g_signal_connect(settings, "changed::facets-shown", G_CALLBACK(+[](GSettings*, char*, gpointer self) {
                         ++static_cast<Attached*>(self)->facets_shown_writes;
                       }),
                       this);
    }
    clock_format = seams::ClockFormatWatch::create(seams::ClockFormatWatch::Sources{.portal = false});
    clock_format->notify(true);
    // Far enough ahead that every midnight of these tests lies in the real clock's future.
    wall->set("UTC", 2030, 6, 10, 23, 30);
    window = new_window(width, 768);
  }
  ~Attached() {
    if (settings_handler) g_signal_handler_disconnect(app->settings.gsettings(), settings_handler);
    if (window) destroy_window(window);
    pump();
  }
  gulong settings_handler = 0;

  void put(std::vector<NotificationRecord> records) {
    std::vector<StoreOp> ops;
    for (auto& r : records) {
      const std::int64_t id = r.id;
      ops.push_back(StoreOp{std::move(r), "notification", "upsert", id});
    }
    ASSERT_TRUE(store->apply_sync_page(ops, "cursor", {}).has_value());
  }
  void attach() {
    attach_core(window, app::ports_of(app), wall, clock_format);
    apply_session_state(window, ports::SessionView{.kind = ports::SessionView::Kind::SignedIn});
    pump();
  }
  const InboxPage& page() { return *cached_page(window); }
  DaySection section_of(std::int64_t id) {
    for (const auto& [section, rows] : page().sections) {
      for (const auto& r : rows) {
        if (r.id == id) return section;
      }
    }
    ADD_FAILURE() << "no row " << id;
    return DaySection::Earlier;
  }
  GtkWidget* inbox_pane() { return GTK_WIDGET(children(window).inbox_pane); }
  NimbetDetailPane* detail() {
    GtkWidget* body = adw_bin_get_child(children(window).detail_body);
    return body && NIMBET_IS_DETAIL_PANE(body) ? NIMBET_DETAIL_PANE(body) : nullptr;
  }
  // The midnight watch's expiry, brought forward by the test: readable in a few milliseconds.
  void expire_clock_watch() {
    itimerspec soon{};
    soon.it_value.tv_nsec = 5'000'000;
    ASSERT_EQ(timerfd_settime(clock_watch(window).descriptor(), 0, &soon, nullptr), 0);
  }
};

// These tests move the facet overlay and the tiers by hand; its slide animation would make the sizes
// they see depend on the frame clock.
class NoAnimations : public ::testing::Environment {
 public:
  void SetUp() override { g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr); }
};
[[maybe_unused]] ::testing::Environment* const no_animations =
    ::testing::AddGlobalTestEnvironment(new NoAnimations);

TEST(WindowDayClock, MidnightMovesTodayToYesterdayAndArmsTheNextMidnight) {
  Attached a;
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 23, 0)), record_at(2, unix_at("UTC", 2030, 6, 9, 12, 0))});
  a.attach();
  EXPECT_EQ(a.section_of(1), DaySection::Today);
  EXPECT_EQ(a.section_of(2), DaySection::Yesterday);
  auto armed = clock_watch(a.window).armed_for();
  ASSERT_TRUE(armed);
  EXPECT_EQ(armed->seconds, unix_at("UTC", 2030, 6, 11, 0, 0));

  a.wall->set("UTC", 2030, 6, 11, 0, 0);
  a.expire_clock_watch();
  ASSERT_TRUE(pump_until([&] { return day_clock(a.window)->today.seconds == unix_at("UTC", 2030, 6, 11, 0, 0); }));
  ASSERT_TRUE(pump_until([&] { return a.section_of(1) == DaySection::Yesterday; }));
  EXPECT_EQ(a.section_of(2), DaySection::Earlier);
  EXPECT_TRUE(has_label(a.inbox_pane(), "Yesterday"));
  armed = clock_watch(a.window).armed_for();
  ASSERT_TRUE(armed);
  EXPECT_EQ(armed->seconds, unix_at("UTC", 2030, 6, 12, 0, 0));
}

TEST(WindowDayClock, ClockFormatRendersTheRowsAndTheOpenDetailAgain) {
  Attached a;
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 23, 0)), record_at(2, unix_at("UTC", 2030, 6, 9, 13, 15))});
  a.attach();
  open_notification(a.window, 1);
  ASSERT_TRUE(pump_until([&] { return a.detail() && detail::shows_notification(a.detail()); }));
  const auto received = [&] { return std::get<DetailContent>(*detail::presentation(a.detail())).received; };
  EXPECT_EQ(received(), "Monday, June 10, 2030, 23:00");
  ASSERT_TRUE(pump_until([&] { return has_label(a.inbox_pane(), "23:00"); }));
  const InboxPage before = a.page();

  a.clock_format->notify(false);
  pump();
  // The page did not change; the day clock did, so both rows and the detail read 12-hour times.
  EXPECT_EQ(a.page(), before);
  EXPECT_FALSE(day_clock(a.window)->h24);
  EXPECT_EQ(received(), "Monday, June 10, 2030, 11:00 PM");
  ASSERT_TRUE(pump_until([&] { return !has_label(a.inbox_pane(), "23:00"); }));
}

TEST(WindowDayClock, ZoneChangeRecomputesTheDayAndTheShownTimes) {
  Attached a;
  // 23:00 UTC on June 10 is 08:00 on June 11 in Tokyo.
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 23, 0))});
  a.attach();
  open_notification(a.window, 1);
  ASSERT_TRUE(pump_until([&] { return a.detail() && detail::shows_notification(a.detail()); }));
  ASSERT_NE(zone_monitor(a.window), nullptr);

  a.wall->set("Asia/Tokyo", 2030, 6, 11, 9, 0);
  GFile* file = g_file_new_for_path("/etc/localtime");
  g_signal_emit_by_name(zone_monitor(a.window), "changed", file, nullptr, G_FILE_MONITOR_EVENT_CHANGED);
  g_object_unref(file);
  pump();
  EXPECT_EQ(day_clock(a.window)->today.seconds, unix_at("Asia/Tokyo", 2030, 6, 11, 0, 0));
  EXPECT_EQ(a.section_of(1), DaySection::Today);
  EXPECT_EQ(std::get<DetailContent>(*detail::presentation(a.detail())).received,
            "Tuesday, June 11, 2030, 08:00");
}

TEST(WindowDayClock, TriggersWithinTheSameDayTouchNoWidget) {
  Attached a;
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 22, 0))});
  a.attach();
  open_notification(a.window, 1);
  ASSERT_TRUE(pump_until([&] { return a.detail() && detail::shows_notification(a.detail()); }));
  auto& c = children(a.window);
  GtkWidget* detail_child = adw_bin_get_child(ADW_BIN(a.detail()));
  GtkWidget* facet_count = facet_pane::count_widget(facet_pane::folder_row(c.facet_pane, 0));
  int items_changed = 0;
  g_signal_connect(inbox_pane::model(c.inbox_pane), "items-changed",
                   G_CALLBACK(+[](GListModel*, guint, guint, guint, gpointer n) { ++*static_cast<int*>(n); }),
                   &items_changed);
  const std::string subtitle = adw_window_title_get_subtitle(c.inbox_title);

  for (int minute : {40, 50}) {
    a.wall->set("UTC", 2030, 6, 10, 23, minute);
    // The activation trigger runs whenever the window becomes active; here, through the zone trigger's
    // same three steps.
    GFile* file = g_file_new_for_path("/etc/localtime");
    g_signal_emit_by_name(zone_monitor(a.window), "changed", file, nullptr, G_FILE_MONITOR_EVENT_CHANGED);
    g_object_unref(file);
    pump();
  }
  EXPECT_EQ(adw_bin_get_child(ADW_BIN(a.detail())), detail_child);
  EXPECT_EQ(facet_pane::count_widget(facet_pane::folder_row(c.facet_pane, 0)), facet_count);
  EXPECT_EQ(items_changed, 0);
  EXPECT_EQ(adw_window_title_get_subtitle(c.inbox_title), subtitle);
}

TEST(WindowFacets, AFolderClosesTheOverlayAndAFacetKeepsItOpen) {
  Attached a(760);
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 22, 0), "Backups"), record_at(2, unix_at("UTC", 2030, 6, 10, 22, 5), "Mail")});
  a.attach();
  ASSERT_TRUE(pump_until([&] { return tier(a.window) == Tier::Medium; }));
  auto* split = children(a.window).facet_split;
  adw_overlay_split_view_set_show_sidebar(split, TRUE);
  choose_facet(a.window, FacetChoice::facet(SidebarFacet::application("Mail")));
  EXPECT_TRUE(adw_overlay_split_view_get_show_sidebar(split));
  EXPECT_EQ(a.app->inbox->filter().applications, std::vector<std::string>{"Mail"});
  choose_facet(a.window, FacetChoice::folder(InboxFolder::Unread));
  EXPECT_FALSE(adw_overlay_split_view_get_show_sidebar(split));
  EXPECT_STREQ(adw_window_title_get_title(children(a.window).inbox_title), "Unread");
}

TEST(WindowFacets, ToggleCountsSelectedFacetsWhileThePaneIsHidden) {
  Attached a;
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 22, 0), "Backups"), record_at(2, unix_at("UTC", 2030, 6, 10, 22, 5), "Mail")});
  a.attach();
  auto& c = children(a.window);
  choose_facet(a.window, FacetChoice::facet(SidebarFacet::application("Mail")));
  choose_facet(a.window, FacetChoice::facet(SidebarFacet::application("Backups")));
  GtkWidget* toggle = GTK_WIDGET(c.facets_toggle);
  EXPECT_FALSE(gtk_widget_has_css_class(toggle, "accent"));

  adw_overlay_split_view_set_show_sidebar(c.facet_split, FALSE);
  EXPECT_TRUE(gtk_widget_has_css_class(toggle, "accent"));
  EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(toggle)), "funnel-symbolic");
  char* error = gtk_test_accessible_check_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                   "Filters, 2 active");
  EXPECT_EQ(error, nullptr) << error;
  g_free(error);

  adw_overlay_split_view_set_show_sidebar(c.facet_split, TRUE);
  EXPECT_FALSE(gtk_widget_has_css_class(toggle, "accent"));
  EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(toggle)), "funnel-outline-symbolic");
  error = gtk_test_accessible_check_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, "Filters");
  EXPECT_EQ(error, nullptr) << error;
  g_free(error);
}

TEST(WindowLayout, FacetsShownIsWrittenOnlyByTheWideTier) {
  auto settings = glib::Ref<GSettings>::adopt(g_settings_new("com.nimbetapp.Nimbet"));
  g_settings_set_boolean(settings.get(), "facets-shown", TRUE);
  Attached a(1024, settings.get());
  a.attach();
  auto* split = children(a.window).facet_split;
  EXPECT_TRUE(adw_overlay_split_view_get_show_sidebar(split));

  // Hidden in a wide window: written once.
  adw_overlay_split_view_set_show_sidebar(split, FALSE);
  pump();
  EXPECT_EQ(a.facets_shown_writes, 1);
  EXPECT_FALSE(g_settings_get_boolean(settings.get(), "facets-shown"));

  // Narrower (as the breakpoints set it): the overlay opened and closed writes nothing.
  g_object_set(a.window, "shell-tier", "narrow", nullptr);
  ASSERT_EQ(tier(a.window), Tier::Narrow);
  adw_overlay_split_view_set_show_sidebar(split, TRUE);
  pump();
  adw_overlay_split_view_set_show_sidebar(split, FALSE);
  adw_overlay_split_view_set_show_sidebar(split, TRUE);
  pump();
  EXPECT_EQ(a.facets_shown_writes, 1);

  // Wide again: the remembered choice hides the pane.
  g_object_set(a.window, "shell-tier", "", nullptr);
  ASSERT_EQ(tier(a.window), Tier::Wide);
  EXPECT_FALSE(adw_overlay_split_view_get_show_sidebar(split));
  EXPECT_EQ(a.facets_shown_writes, 1);
}

TEST(WindowLayout, FontScaleWidensTheWindowAndPinsTheType) {
  const std::string old_locale = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  Attached a;
  a.attach();
  GtkSettings* settings = gtk_settings_get_default();
  const auto width_request = [](gpointer o) {
    int w = 0;
    g_object_get(o, "width-request", &w, nullptr);
    return w;
  };
  auto* page = adw_navigation_split_view_get_content(children(a.window).inbox_split);
  g_object_set(settings, "gtk-xft-dpi", 122880, nullptr);  // 1.25
  pump();
  EXPECT_EQ(width_request(a.window), 450);
  EXPECT_EQ(width_request(page), 450);
  EXPECT_EQ(pinned_type_text(), "");
  g_object_set(settings, "gtk-xft-dpi", 2 * 98304, nullptr);
  pump();
  EXPECT_EQ(width_request(a.window), 720);
  EXPECT_EQ(width_request(page), 720);
  EXPECT_EQ(pinned_type_text(), ".nimbet-pinned-type { font-size: 75.0000%; }");
  EXPECT_DOUBLE_EQ(inbox_pane::text_scale(children(a.window).inbox_pane), 2.0);
  g_object_set(settings, "gtk-xft-dpi", 0, nullptr);  // unset: 1.0
  pump();
  EXPECT_EQ(width_request(a.window), 360);
  EXPECT_EQ(pinned_type_text(), "");
  std::setlocale(LC_ALL, old_locale.c_str());
}

TEST(WindowMirror, SearchTextAndStatusLine) {
  Attached a;
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 22, 0))});
  a.attach();
  auto& c = children(a.window);
  EXPECT_STREQ(adw_window_title_get_subtitle(c.inbox_title), "Offline · 1 unread");
  gtk_editable_set_text(GTK_EDITABLE(c.search_entry), "Ev");
  EXPECT_EQ(a.app->inbox->filter().search_text, "Ev");
  // Leaving the signed-in state clears the core's filter; the refresh empties the entry.
  apply_session_state(a.window, ports::SessionView{.kind = ports::SessionView::Kind::SignedOut});
  pump();
  EXPECT_EQ(a.app->inbox->filter().search_text, "");
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(c.search_entry)), "");
}


TEST(WindowMirror, TheSearchEntryTakesNoMoreThanTheCoreSearchesForAndSaysSo) {
  Attached a;
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 22, 0))});
  a.attach();
  auto& c = children(a.window);
  GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(c.search_entry));
  ASSERT_TRUE(text && GTK_IS_TEXT(text));
  EXPECT_EQ(gtk_text_get_max_length(GTK_TEXT(text)), static_cast<int>(kSearchTextLimit));
  const std::string tooltip = gtk_widget_get_tooltip_text(GTK_WIDGET(c.search_entry));
  EXPECT_EQ(tooltip, i18n::plural("inbox_search_limit", "inbox_search_limit_plural", kSearchTextLimit));
  EXPECT_NE(tooltip.find(std::to_string(kSearchTextLimit)), std::string::npos);
  // 60,000 characters pasted: the entry keeps the first ones, and the search runs.
  gtk_editable_set_text(GTK_EDITABLE(c.search_entry), std::string(60'000, 'E').c_str());
  pump();
  EXPECT_EQ(a.app->inbox->filter().search_text, std::string(kSearchTextLimit, 'E'));
  EXPECT_STREQ(gtk_stack_get_visible_child_name(inbox_pane::content(c.inbox_pane)), "empty");
  EXPECT_STREQ(adw_status_page_get_title(inbox_pane::empty_page(c.inbox_pane)),
               g_dgettext("nimbet", "inbox_empty_no_matches_title"));
}


// ---- over a file store: the page is read on a worker ----

// A file store in a folder of its own, removed afterwards.
struct FileStore {
  std::filesystem::path dir;
  std::shared_ptr<Store> store;
  FileStore() {
    char* made = g_dir_make_tmp("nimbet-window-XXXXXX", nullptr);
    dir = made;
    g_free(made);
    store = Store::open_file((dir / "store.sqlite").string()).value();
  }
  ~FileStore() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The window's worker again, stopped after its first read until the test lets it go on. What its
// hooks touch is shared with them: they may still run once the test's frame is gone.
struct HeldWorker {
  struct Shared {
    std::promise<void> read;
    std::promise<void> go_on;
    std::atomic<int> loads{0};
    std::atomic<bool> released{false};
    std::atomic<int> delivered{0};
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();
  void install(NimbetWindow* window, Store& store) {
    auto reader = store.open_side_reader();
    ASSERT_TRUE(reader && *reader);
    state(window).mirror->inbox->load_in_background(
        std::move(**reader),
        [s = s, weak = glib::WeakRef<NimbetWindow>(window)](InboxLoader::Outcome outcome) {
          ++s->delivered;
          if (auto w = weak.lock()) on_page_loaded(w.get(), std::move(outcome));
        },
        [s = s] {
          if (s->loads++ == 0) {
            s->read.set_value();
            s->go_on.get_future().wait();
            s->released = true;
          }
        });
  }
};

// Whether the listing the window shows holds the row.
bool lists(NimbetWindow* window, std::int64_t id) {
  const auto index = cached_index(window);
  return index && std::find(index->ids.begin(), index->ids.end(), id) != index->ids.end();
}

// Rows 1 to n, the odd ones of "Backups", the even ones of "Mail".
void put_backups_and_mail(Attached& a, int n) {
  std::vector<NotificationRecord> rows;
  for (int id = 1; id <= n; ++id) {
    rows.push_back(record_at(id, unix_at("UTC", 2030, 6, 10, 0, 0) + id, id % 2 ? "Backups" : "Mail"));
  }
  a.put(std::move(rows));
}

TEST(WindowBackground, TypingWhileTheOldFilterLoadsShowsOnlyTheNewFiltersRows) {
  FileStore file;
  Attached a(1024, nullptr, file.store);
  put_backups_and_mail(a, 400);
  a.attach();
  ASSERT_TRUE(state(a.window).mirror->inbox->in_background());
  ASSERT_TRUE(pump_until([&] { return cached_page(a.window) != nullptr; }));
  auto& c = children(a.window);
  GListModel* model = G_LIST_MODEL(gtk_list_view_get_model(inbox_pane::list(c.inbox_pane)));
  ASSERT_EQ(g_list_model_get_n_items(model), 400u);

  // Each change of the list from here on records the search the shown page was made for.
  struct Seen {
    NimbetWindow* window;
    std::vector<std::string> searches;
  } seen{a.window, {}};
  const gulong handler = g_signal_connect(model, "items-changed", G_CALLBACK(+[](GListModel*, guint, guint, guint,
                                                                                  gpointer p) {
    auto* s = static_cast<Seen*>(p);
    s->searches.push_back(cached_page(s->window)->filter.search_text);
  }), &seen);
  // Two keystrokes in one go: the first search is still being read when the second comes.
  gtk_editable_set_text(GTK_EDITABLE(c.search_entry), "Backups");
  gtk_editable_set_text(GTK_EDITABLE(c.search_entry), "Mail");
  ASSERT_TRUE(pump_until([&] {
    const InboxPage* page = cached_page(a.window);
    return page && page->filter.search_text == "Mail";
  }));
  pump();
  g_signal_handler_disconnect(model, handler);

  ASSERT_FALSE(seen.searches.empty());
  for (const auto& search : seen.searches) EXPECT_EQ(search, "Mail");
  ASSERT_EQ(g_list_model_get_n_items(model), 200u);
  for (guint i = 0; i < 200; ++i) {
    auto item = glib::Ref<GObject>::adopt(static_cast<GObject*>(g_list_model_get_item(model, i)));
    EXPECT_EQ(row_item::rendered(NIMBET_INBOX_ROW_ITEM(item.get())).application, "Mail");
  }
  EXPECT_EQ(*cached_index(a.window), a.app->inbox->index().value());
}

// A new search shows its first rows while its whole listing is still being read.
TEST(WindowBackground, ANewSearchShowsItsFirstRowsBeforeItsWholeListing) {
  FileStore file;
  Attached a(1024, nullptr, file.store);
  put_backups_and_mail(a, 200);
  a.attach();
  ASSERT_TRUE(pump_until([&] { return lists(a.window, 1); }));
  HeldWorker held;
  held.install(a.window, *file.store);
  auto& c = children(a.window);
  // One refresh, through the core's listeners, as when the core's filter changes.
  a.app->inbox->set_search_text("Mail");
  ASSERT_TRUE(pump_until([&] { return held.s->loads.load() == 1; }));

  // The worker holds after reading the whole listing: what shows came before it.
  GListModel* model = G_LIST_MODEL(gtk_list_view_get_model(inbox_pane::list(c.inbox_pane)));
  ASSERT_TRUE(pump_until([&] { return g_list_model_get_n_items(model) == InboxLoader::kFirstRows; }));
  EXPECT_EQ(inbox_pane::position_of(c.inbox_pane, 200), std::optional<guint>(0));
  EXPECT_EQ(inbox_pane::position_of(c.inbox_pane, 199), std::nullopt);
  EXPECT_EQ(cached_page(a.window)->filter.search_text, "Mail");
  EXPECT_FALSE(cached_index(a.window).has_value());

  held.s->go_on.set_value();
  ASSERT_TRUE(pump_until([&] { return cached_index(a.window) && g_list_model_get_n_items(model) == 100; }));
  EXPECT_EQ(*cached_index(a.window), a.app->inbox->index().value());
}

// Row 1 shown; then row 2 arrives and the worker holds its refresh once the page is read.
void hold_refresh_of_row_2(Attached& a, FileStore& file, HeldWorker& held) {
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 20, 0))});
  a.attach();
  ASSERT_TRUE(pump_until([&] { return lists(a.window, 1); }));
  held.install(a.window, *file.store);
  auto read = held.s->read.get_future();
  a.put({record_at(2, unix_at("UTC", 2030, 6, 10, 21, 0))});
  refresh_from_core(a.window);
  read.wait();
}

// Renames the store's table of notifications behind the store's back, so that every query of it fails.
void rename_table(const std::filesystem::path& file, const char* from, const char* to) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((file / "store.sqlite").c_str(), &db), SQLITE_OK);
  const std::string sql = std::string("ALTER TABLE ") + from + " RENAME TO " + to;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(WindowBackground, ASearchTheStoreCannotRunShowsAsFailedNotAsTheRowsBeforeIt) {
  FileStore file;
  Attached a(1024, nullptr, file.store);
  a.put({record_at(1, unix_at("UTC", 2030, 6, 10, 22, 0)), record_at(2, unix_at("UTC", 2030, 6, 10, 22, 5))});
  a.attach();
  ASSERT_TRUE(pump_until([&] { return lists(a.window, 2); }));
  auto& c = children(a.window);
  GtkStack* content = inbox_pane::content(c.inbox_pane);
  const auto shows = [&](const char* child) {
    return std::string(gtk_stack_get_visible_child_name(content)) == child;
  };
  gtk_editable_set_text(GTK_EDITABLE(c.search_entry), "Event");
  ASSERT_TRUE(pump_until([&] { return cached_page(a.window)->filter.search_text == "Event"; }));
  ASSERT_TRUE(shows("list"));

  ASSERT_NO_FATAL_FAILURE(rename_table(file.dir, "notification", "notification_away"));
  gtk_editable_set_text(GTK_EDITABLE(c.search_entry), "Event 1");
  ASSERT_TRUE(pump_until([&] { return shows("empty"); }));
  AdwStatusPage* status = inbox_pane::empty_page(c.inbox_pane);
  EXPECT_STREQ(adw_status_page_get_title(status), g_dgettext("nimbet", "inbox_search_failed_title"));
  EXPECT_STREQ(adw_status_page_get_description(status), g_dgettext("nimbet", "inbox_search_failed_body"));

  // Once the search runs again its rows show, even those of the page shown before the failure.
  ASSERT_NO_FATAL_FAILURE(rename_table(file.dir, "notification_away", "notification"));
  gtk_editable_set_text(GTK_EDITABLE(c.search_entry), "Event");
  ASSERT_TRUE(pump_until([&] { return shows("list"); }));
  EXPECT_EQ(*cached_index(a.window), a.app->inbox->index().value());
}

TEST(WindowBackground, AStoreChangeDuringARefreshIsNotLost) {
  FileStore file;
  Attached a(1024, nullptr, file.store);
  HeldWorker held;
  // Row 2 arrives and its refresh is read; row 3 arrives before that refresh is shown.
  ASSERT_NO_FATAL_FAILURE(hold_refresh_of_row_2(a, file, held));
  a.put({record_at(3, unix_at("UTC", 2030, 6, 10, 22, 0))});
  held.s->go_on.set_value();

  ASSERT_TRUE(pump_until([&] { return lists(a.window, 3); }));
  pump();
  EXPECT_EQ(*cached_index(a.window), a.app->inbox->index().value());
  auto* pane = children(a.window).inbox_pane;
  GListModel* model = G_LIST_MODEL(gtk_list_view_get_model(inbox_pane::list(pane)));
  EXPECT_EQ(g_list_model_get_n_items(model), 3u);
  EXPECT_EQ(inbox_pane::position_of(pane, 3), std::optional<guint>(0));
  EXPECT_EQ(inbox_pane::position_of(pane, 2), std::optional<guint>(1));
  EXPECT_EQ(inbox_pane::position_of(pane, 1), std::optional<guint>(2));
}

TEST(WindowBackground, ARefreshFinishingAfterTheWindowIsGoneDoesNothing) {
  FileStore file;
  Attached a(1024, nullptr, file.store);
  HeldWorker held;
  ASSERT_NO_FATAL_FAILURE(hold_refresh_of_row_2(a, file, held));

  GWeakRef weak;
  g_weak_ref_init(&weak, a.window);
  destroy_window(a.window);
  a.window = nullptr;
  // The worker holds no reference to the window.
  GObject* left = static_cast<GObject*>(g_weak_ref_get(&weak));
  EXPECT_EQ(left, nullptr);
  if (left) g_object_unref(left);
  g_weak_ref_clear(&weak);

  held.s->go_on.set_value();
  // The worker ends after that job; the main loop still runs anything it might have handed over.
  ASSERT_TRUE(pump_until([&] { return held.s->released.load(); }));
  pump();
  EXPECT_EQ(held.s->delivered.load(), 0);
  EXPECT_EQ(held.s->loads.load(), 1);
}

// ---- keyboard and focus, with real key presses ----

// `n` notifications of today.
std::vector<NotificationRecord> rows(int n) {
  std::vector<NotificationRecord> out;
  for (int i = 1; i <= n; ++i) out.push_back(record_at(i, unix_at("UTC", 2030, 6, 10, 22, 0) - i * 60));
  return out;
}

GtkWidget* focus_of(NimbetWindow* w) { return gtk_root_get_focus(GTK_ROOT(w)); }

bool inside(GtkWidget* widget, GtkWidget* ancestor) {
  return widget && (widget == ancestor || gtk_widget_is_ancestor(widget, ancestor));
}

GtkWidget* inbox_list(NimbetWindow* w) { return GTK_WIDGET(inbox_pane::list(children(w).inbox_pane)); }

// The id of the inbox row whose list item holds the focus.
std::optional<std::int64_t> focused_row(NimbetWindow* w) {
  GtkWidget* focus = focus_of(w);
  GtkWidget* first = focus ? gtk_widget_get_first_child(focus) : nullptr;
  if (!inside(focus, inbox_list(w)) || !first || !NIMBET_IS_INBOX_ROW(first)) return std::nullopt;
  return inbox_row::id(NIMBET_INBOX_ROW(first));
}

// The id of the row listed at `position`.
std::int64_t id_at(NimbetWindow* w, guint position) {
  for (const auto& [section, records] : cached_page(w)->sections) {
    if (position < records.size()) return records[position].id;
    position -= static_cast<guint>(records.size());
  }
  ADD_FAILURE() << "no row at " << position;
  return 0;
}

// The keyboard focus put on the row at `position`. The first arrow key then selects that row, and
// only the next ones move.
void focus_row(NimbetWindow* w, guint position) {
  ASSERT_TRUE(pump_until([&] { return !inbox_pane::visible_rows(children(w).inbox_pane).empty(); }));
  gtk_list_view_scroll_to(GTK_LIST_VIEW(inbox_list(w)), position, GTK_LIST_SCROLL_FOCUS, nullptr);
  ASSERT_TRUE(pump_until([&] { return focused_row(w) == id_at(w, position); }));
}

bool keys(NimbetWindow* w, const std::string& names) { return testing::press_keys(GTK_WIDGET(w), names); }

std::vector<std::int64_t> selected(NimbetWindow* w) {
  auto ids = selection(w);
  return {ids.begin(), ids.end()};
}

TEST(WindowKeyboard, TabLeavesTheInboxListAndArrowsMoveWithinIt) {
  Attached a;
  a.put(rows(30));
  a.attach();
  ASSERT_NO_FATAL_FAILURE(focus_row(a.window, 0));
  ASSERT_TRUE(keys(a.window, "Down Down Down"));
  EXPECT_EQ(focused_row(a.window), id_at(a.window, 2));
  ASSERT_TRUE(keys(a.window, "Tab"));
  EXPECT_FALSE(inside(focus_of(a.window), inbox_list(a.window)));
  ASSERT_TRUE(keys(a.window, "shift+Tab"));
  EXPECT_TRUE(inside(focus_of(a.window), inbox_list(a.window)));
  ASSERT_TRUE(keys(a.window, "shift+Tab"));
  EXPECT_FALSE(inside(focus_of(a.window), inbox_list(a.window)));
}

TEST(WindowKeyboard, TabLeavesEachFacetListAfterOneRow) {
  Attached a;
  std::vector<NotificationRecord> records;
  for (int i = 1; i <= 6; ++i) {
    records.push_back(record_at(i, unix_at("UTC", 2030, 6, 10, 22, 0) - i * 60, "App " + std::to_string(i)));
  }
  a.put(records);
  a.attach();
  auto* facets = children(a.window).facet_pane;
  ASSERT_TRUE(pump_until([&] { return facet_pane::section_count(facets) > 0; }));
  GtkWidget* folders = GTK_WIDGET(facet_pane::folders(facets));
  GtkWidget* first_entry = GTK_WIDGET(facet_pane::entry_row(facets, 0, 0));
  GtkWidget* entries = gtk_widget_get_parent(first_entry);

  ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(facet_pane::folder_row(facets, 0))));
  ASSERT_TRUE(keys(a.window, "Down"));
  EXPECT_EQ(focus_of(a.window), GTK_WIDGET(facet_pane::folder_row(facets, 1)));
  ASSERT_TRUE(keys(a.window, "Up Tab"));
  EXPECT_EQ(focus_of(a.window), GTK_WIDGET(facet_pane::section_header(facets, 0)));
  ASSERT_TRUE(keys(a.window, "Tab"));
  EXPECT_EQ(focus_of(a.window), first_entry);
  ASSERT_TRUE(keys(a.window, "Tab"));
  EXPECT_FALSE(inside(focus_of(a.window), entries));
  EXPECT_FALSE(inside(focus_of(a.window), folders));
}

TEST(WindowKeyboard, DeletingABlockOfRowsSelectsTheRowThatFollowedIt) {
  Attached a;
  a.credentials->load_answer = CredentialState::stored("tok");
  a.put(rows(10));
  a.attach();
  ASSERT_NO_FATAL_FAILURE(focus_row(a.window, 2));
  ASSERT_TRUE(keys(a.window, "Down shift+Down shift+Down"));
  ASSERT_EQ(selected(a.window), (std::vector<std::int64_t>{id_at(a.window, 2), id_at(a.window, 3), id_at(a.window, 4)}));
  const std::int64_t after_block = id_at(a.window, 5);
  // The deletions wait at the service; the rows are gone from the list at once.
  ASSERT_TRUE(keys(a.window, "Delete"));
  ASSERT_TRUE(pump_until([&] { return !selected(a.window).empty(); }));
  EXPECT_EQ(selected(a.window), std::vector<std::int64_t>{after_block});
  EXPECT_EQ(focused_row(a.window), after_block);
  a.app->executor->cancel_all();
}

TEST(WindowKeyboard, ANewSessionsListStartsAtTheTop) {
  Attached a(800);
  a.put(rows(40));
  a.attach();
  GtkAdjustment* adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(inbox_list(a.window)));
  ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_page_size(adj) < gtk_adjustment_get_upper(adj); }));
  pump();
  gtk_adjustment_set_value(adj, 600);
  pump();

  // Signed out, the history wiped; the next account's first rows are stored before the window
  // shows the new session.
  apply_session_state(a.window, ports::SessionView{.kind = ports::SessionView::Kind::SignedOut});
  std::vector<StoreOp> gone;
  for (std::int64_t id = 1; id <= 40; ++id) gone.push_back(StoreOp{std::nullopt, "notification", "delete", id});
  ASSERT_TRUE(a.store->apply_sync_page(gone, "cursor", {}).has_value());
  ASSERT_TRUE(pump_until([&] { return cached_page(a.window)->total == 0; }));
  auto next = rows(40);
  a.put({next.begin() + 20, next.end()});
  ASSERT_TRUE(pump_until([&] { return cached_page(a.window)->total == 20; }));
  pump();
  apply_session_state(a.window, ports::SessionView{.kind = ports::SessionView::Kind::SignedIn});
  pump();
  EXPECT_EQ(gtk_adjustment_get_value(adj), gtk_adjustment_get_lower(adj));
  a.put({next.begin(), next.begin() + 20});
  ASSERT_TRUE(pump_until([&] { return cached_page(a.window)->total == 40; }));
  pump();
  EXPECT_EQ(gtk_adjustment_get_value(adj), gtk_adjustment_get_lower(adj));
}

TEST(WindowKeyboard, AnOpenedNotificationNeverHandsTheFocusToTheDeleteButton) {
  Attached a(600);
  a.put(rows(5));
  a.attach();
  ASSERT_TRUE(pump_until([&] { return tier(a.window) == Tier::Narrow; }));
  auto& c = children(a.window);
  GtkWidget* page = GTK_WIDGET(adw_navigation_split_view_get_content(c.inbox_split));
  GtkWidget* destructive = GTK_WIDGET(c.delete_button);
  const auto detail_open = [&] { return gtk_widget_get_mapped(page) && gtk_widget_get_visible(destructive); };
  const auto settled_off_delete = [&] {
    pump();
    GtkWidget* focus = focus_of(a.window);
    EXPECT_NE(focus, destructive);
    EXPECT_TRUE(focus == nullptr || inside(focus, page)) << G_OBJECT_TYPE_NAME(focus);
  };

  // Return on a row opens it: the detail page slides in.
  ASSERT_NO_FATAL_FAILURE(focus_row(a.window, 0));
  ASSERT_TRUE(keys(a.window, "Return"));
  ASSERT_TRUE(pump_until(detail_open));
  settled_off_delete();

  // A search closed with Escape, a wider window where another row opens beside the list, and back
  // to narrow: the open detail takes the whole window.
  ASSERT_TRUE(keys(a.window, "ctrl+f E v Escape"));
  gtk_window_set_default_size(GTK_WINDOW(a.window), 1024, 768);
  ASSERT_TRUE(pump_until([&] { return tier(a.window) == Tier::Wide; }));
  ASSERT_NO_FATAL_FAILURE(focus_row(a.window, 1));
  g_action_group_activate_action(G_ACTION_GROUP(a.window), "open-notification",
                                 g_variant_new_int64(id_at(a.window, 1)));
  ASSERT_TRUE(pump_until(detail_open));
  gtk_window_set_default_size(GTK_WINDOW(a.window), 600, 768);
  ASSERT_TRUE(pump_until([&] { return tier(a.window) == Tier::Narrow && detail_open(); }));
  settled_off_delete();

  // Back to the list, and a notification opened from outside (a desktop notification's click).
  ASSERT_TRUE(keys(a.window, "Escape"));
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(page); }));
  g_action_group_activate_action(G_ACTION_GROUP(a.window), "open-notification",
                                 g_variant_new_int64(id_at(a.window, 2)));
  ASSERT_TRUE(pump_until(detail_open));
  settled_off_delete();
  // Tab still reaches the button.
  ASSERT_TRUE(keys(a.window, "Tab"));
  EXPECT_EQ(focus_of(a.window), destructive);
}

}  // namespace
}  // namespace nimbet::ui::window

namespace nimbet::ui::window {
namespace {

// The time of a row keeps its natural width in the default window: both densities, text scales 1
// and 2, 12 and 24 hours, English and German month names; the title yields instead.
TEST(WindowRows, TheTimeKeepsItsNaturalWidthInTheDefaultWindow) {
  const std::string old_locale = std::setlocale(LC_ALL, nullptr);
  GtkSettings* settings = gtk_settings_get_default();
  for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (int dpi : {0, 2 * 98304}) {
      g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
      for (bool compact : {false, true}) {
        for (bool h24 : {false, true}) {
          Attached a;
          a.app->settings.set_row_density(compact);
          a.clock_format->notify(h24);
          std::vector<NotificationRecord> rows;
          const std::int64_t dates[] = {unix_at("UTC", 2028, 9, 30, 12, 59), unix_at("UTC", 2029, 12, 30, 12, 59),
                                        unix_at("UTC", 2030, 6, 9, 12, 59), unix_at("UTC", 2030, 6, 10, 12, 59)};
          for (std::int64_t id = 1; id <= 4; ++id) {
            NotificationRecord r = record_at(id, dates[id - 1], "GitLab CI");
            r.event = id % 2 ? "Merge request !311 approved" : "Merge request !311 approved by every reviewer";
            r.description = "Anna approved the change.";
            r.url = "https://gitlab.example.org/web/-/merge_requests/311";
            r.priority = id % 2 ? Priority::high : Priority::emergency;
            rows.push_back(std::move(r));
          }
          a.put(std::move(rows));
          a.attach();
          auto* pane = NIMBET_INBOX_PANE(a.inbox_pane());
          auto natural_of = [](GtkWidget* time) {
            int minimum = 0, natural = 0;
            gtk_widget_measure(time, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
            return natural;
          };
          // Laid out: the next frames may still follow the new rows and style.
          auto all_whole = [&] {
            const auto shown = inbox_pane::visible_rows(pane);
            return shown.size() == 4 && std::ranges::all_of(shown, [&](NimbetInboxRow* row) {
              GtkWidget* time = GTK_WIDGET(inbox_row::parts(row).time);
              return gtk_widget_get_width(time) >= natural_of(time);
            });
          };
          pump_until(all_whole, 2000);
          const auto shown = inbox_pane::visible_rows(pane);
          ASSERT_EQ(shown.size(), 4u);
          for (NimbetInboxRow* row : shown) {
            GtkWidget* time = GTK_WIDGET(inbox_row::parts(row).time);
            EXPECT_GE(gtk_widget_get_width(time), natural_of(time))
                << gtk_label_get_text(GTK_LABEL(time)) << ", " << locale << ", text scale " << (dpi ? 2 : 1)
                << (compact ? ", compact" : ", rich") << (h24 ? ", 24 h" : ", 12 h");
          }
        }
      }
    }
  }
  g_object_set(settings, "gtk-xft-dpi", 0, nullptr);
  std::setlocale(LC_ALL, old_locale.c_str());
}

}  // namespace
}  // namespace nimbet::ui::window
