// Pictures of the inbox pane and its rows, as PNG files in a folder (build/screenshots/ by default):
// rich and compact rows (unread and read, emergency, high and normal, with and without a host) at
// scale 1 and 2, light and dark; one rich row at three widths showing the meta line's stages; the
// three empty states, light and dark. Run under a display with the build's English catalog:
//
//   inbox-pictures [FOLDER]
#include <adwaita.h>
#include <glib/gstdio.h>
#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/inbox/store_rows.hpp"
#include "ui/inbox.hpp"
#include "ui/inbox/page_mirror.hpp"
#include "ui/inbox/row.hpp"

extern "C" {
#include "nimbet-resources.h"
}

namespace {

using namespace nimbet;
using namespace nimbet::ui;

// 2026-03-10 14:05:00 UTC.
constexpr std::int64_t kNow = 1'773'151'500;

// Each round runs whatever is ready without blocking, then sleeps 10 ms so that timers and frame
// ticks can come due; 20 rounds take at least 200 ms. One drain alone could return before the next
// frame is laid out. The wait is a fixed time, not a test that the widget is ready.
void pump(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
}

// Built from kNow rather than the real time, so day sections and ages come out the same on each
// run.
DayClock clock_now() {
  GDateTime* t = g_date_time_new_from_unix_utc(kNow);
  DayClock c = day_clock_at(t, false);
  g_date_time_unref(t);
  return c;
}

// The widget as it is drawn now, `scale` times its size, into `path`.
void save(GtkWidget* widget, const std::string& path, double scale = 1.0) {
  // The size is the allocated one, so the widget must already be in a presented window and pumped;
  // before that it is 0 by 0.
  const int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // The scale goes on the snapshot before the widget is drawn into it, so text and lines are
  // rendered at the larger size instead of a finished bitmap being stretched.
  gtk_snapshot_scale(snapshot, static_cast<float>(scale), static_cast<float>(scale));
  gdk_paintable_snapshot(paintable, snapshot, w, h);
  // This call consumes the snapshot, which is why only the node, the texture and the paintable are
  // released below. The renderer is borrowed from the window.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
  // The viewport is in scaled pixels: a 420 by 860 window at scale 2 gives an 840 by 1720 picture.
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w * scale),
      static_cast<float>(h * scale));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  if (!gdk_texture_save_to_png(texture, path.c_str())) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
  } else {
    std::printf("%s\n", path.c_str());
  }
  g_object_unref(texture);
  gsk_render_node_unref(node);
  g_object_unref(paintable);
}

// Without decorations the picture holds only the child. The window is already pumped on return, so
// callers can measure it or save it; they end it with gtk_window_destroy, which also lets go of
// the child.
GtkWidget* window_of(int width, int height, GtkWidget* child) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_child(GTK_WINDOW(window), child);
  gtk_window_present(GTK_WINDOW(window));
  pump();
  return window;
}

NotificationRecord record(std::int64_t id, Priority priority, bool host, std::int64_t age, const char* app,
                          const char* event, const char* body) {
  NotificationRecord r;
  r.id = id;
  // The age counts seconds back from kNow: 120 gives 14:03:00 the same day, and 86'400 + 600 gives
  // 13:55:00 the day before.
  r.date = {kNow - age, 0};
  r.application = app;
  r.event = event;
  // A null body leaves the description unset, which is not the same as an empty text.
  if (body) r.description = body;
  if (host) r.url = "https://status.example.org/incidents/2231";
  r.priority = priority;
  return r;
}

// Rows of every kind: ids above the read watermark 4 are unread.
std::vector<NotificationRecord> sample_rows() {
  // Newest first, with ids falling as ages grow. Ids 8 to 5 and 4 to 1 each hold all three
  // priorities, so a watermark of 4 shows each priority both unread and read. The ages reach
  // today, yesterday, three days and forty days back. stage_pictures takes rows[1], so a change of
  // order changes its pictures too.
  return {
      record(8, Priority::emergency, true, 120, "Monitoring", "Database primary is down",
             "Failover to the replica started automatically"),
      record(7, Priority::high, true, 1'800, "Monitoring", "Disk usage above 90 % on build-02", nullptr),
      record(6, Priority::normal, false, 3'600, "Backups", "Nightly backup finished",
             "All 12 volumes copied in 41 minutes"),
      record(5, Priority::high, false, 7'200, "Calendar", "Design review in 15 minutes", "Room 4B"),
      record(4, Priority::emergency, false, 9'000, "Monitoring", "Certificate expires today", nullptr),
      record(3, Priority::normal, true, 86'400 + 600, "Deployments", "Version 4.2 is live",
             "Release notes are on the status page"),
      record(2, Priority::high, true, 86'400 * 3, "Monitoring", "Latency back to normal", nullptr),
      record(1, Priority::normal, false, 86'400 * 40, "Backups", "Weekly report", "Nothing to report"),
  };
}

void fill(Store& store, std::vector<NotificationRecord> rows, std::optional<std::int64_t> read) {
  (void)nimbet::testing::put_rows(store, std::move(rows), read);
}

// The members are initialised in the order they stand: the inbox needs the store, and the
// constructor body needs the clock and the pane. Keep that order when adding a field.
struct PaneShot {
  std::shared_ptr<Store> store = *Store::open_in_memory();
  std::shared_ptr<Inbox> inbox = Inbox::create(store);
  DayClock clock = clock_now();
  NimbetInboxPane* pane = NIMBET_INBOX_PANE(g_object_new(NIMBET_TYPE_INBOX_PANE, nullptr));
  GtkWidget* window = nullptr;

  PaneShot(bool compact, int width, int height) {
    // The bounds come from the same clock that show() hands to the list, so the inbox and the pane
    // agree on where today and yesterday begin.
    inbox->set_day_bounds(DayBounds{clock.today, clock.yesterday});
    inbox_pane::set_compact_rows(pane, compact);
    inbox_pane::install_factories(pane);
    window = window_of(width, height, GTK_WIDGET(pane));
  }
  // The body runs before the members are destroyed, so the window and its pane go while the inbox
  // and store still exist.
  ~PaneShot() { gtk_window_destroy(GTK_WINDOW(window)); }
  // Loads the page once, so rows, search text and folder must be set before the call. If the load
  // fails, the pane stays as it was built.
  void show() {
    if (auto page = inbox->load()) inbox_pane::refresh_inbox_list(pane, *page, clock);
    pump();
  }
};

void rows_pictures(const std::string& dir) {
  for (bool dark : {false, true}) {
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                       dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    for (bool compact : {false, true}) {
      PaneShot shot(compact, 420, compact ? 520 : 860);
      fill(*shot.store, sample_rows(), 4);
      shot.show();
      const std::string name = dir + "/inbox-rows-" + (compact ? "compact" : "rich") + (dark ? "-dark" : "");
      save(shot.window, name + "@1x.png", 1.0);
      save(shot.window, name + "@2x.png", 2.0);
    }
  }
  // stage_pictures sets no scheme of its own and relies on this return to light.
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_FORCE_LIGHT);
}

void stage_pictures(const std::string& dir) {
  auto rows = sample_rows();
  GDateTime* t = g_date_time_new_from_unix_utc(kNow);
  DayClock clock = day_clock_at(t, false);
  g_date_time_unref(t);
  // rows[1] is id 7: high priority, with a host, and 30 minutes before kNow, which is why the
  // section passed is Today.
  const Rendered r = render_row(rows[1], DaySection::Today, clock);
  NimbetInboxRow* row = inbox_row::create();
  GtkWidget* item = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(item), GTK_WIDGET(row));
  GtkWidget* window = window_of(420, 60, item);
  inbox_row::bind(row, r, false, RowMarks{}, 1.0);
  pump();
  const auto& p = inbox_row::parts(row);
  // Both widths are read only after the bind and the pump, since they depend on the bound text.
  const int full = meta_line::full_width(p.meta_line), shortw = meta_line::short_width(p.meta_line);
  // The line sits 12 + 8 + 6 px in from the row's edges (margins and the dot).
  const int chrome = gtk_widget_get_width(window) - gtk_widget_get_width(GTK_WIDGET(p.meta_line));
  const int widths[] = {full + chrome + 10, (full + shortw) / 2 + chrome, shortw + chrome - 12};
  for (int stage = 0; stage < 3; ++stage) {
    gtk_window_set_default_size(GTK_WINDOW(window), widths[stage], 60);
    gtk_widget_queue_resize(window);
    // The new width reaches the row only through the main loop; without this pump the picture
    // would show the stage before.
    pump();
    save(window, dir + "/inbox-meta-stage-" + std::to_string(stage) + ".png", 1.0);
  }
  gtk_window_destroy(GTK_WINDOW(window));
}

void empty_pictures(const std::string& dir) {
  for (bool dark : {false, true}) {
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                       dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    const std::string scheme = dark ? "-dark" : "";
    {
      // The store is left unfilled, so the pane has nothing to list under any filter.
      PaneShot shot(false, 420, 480);
      shot.show();
      save(shot.window, dir + "/inbox-empty-nothing" + scheme + ".png");
    }
    {
      PaneShot shot(false, 420, 480);
      fill(*shot.store, sample_rows(), 4);
      // The rows are in the store, but none contains these words, so the search is what empties
      // the list.
      shot.inbox->set_search_text("no such words");
      shot.show();
      save(shot.window, dir + "/inbox-empty-no-matches" + scheme + ".png");
    }
    {
      PaneShot shot(false, 420, 480);
      // Watermark 8 is the highest sample id, so each row counts as read and the Unread folder is
      // empty over a full store.
      fill(*shot.store, sample_rows(), 8);
      shot.inbox->set_folder(InboxFolder::Unread);
      shot.show();
      save(shot.window, dir + "/inbox-empty-all-read" + scheme + ".png");
    }
  }
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_FORCE_LIGHT);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "build/screenshots";
  g_mkdir_with_parents(dir.c_str(), 0755);
  // gettext looks at LANGUAGE before the locale's own language, so the user's setting must be
  // replaced before any text is looked up.
  g_setenv("LANGUAGE", "en", TRUE);
  // In the plain C locale gettext ignores LANGUAGE and returns the message ids, so a real locale
  // is needed. When it is missing the run still goes on.
  if (!setlocale(LC_ALL, "en_US.UTF-8")) std::fprintf(stderr, "the en_US.UTF-8 locale is missing\n");
  bindtextdomain("nimbet", NIMBET_PICTURES_LOCALE_DIR);
  bind_textdomain_codeset("nimbet", "UTF-8");
  textdomain("nimbet");
  g_setenv("TZ", "UTC", TRUE);
  nimbet_register_resource();
  // Must come before adw_init, which initialises GTK; GTK would otherwise call setlocale itself
  // and put the user's locale in place of en_US.
  gtk_disable_setlocale();
  adw_init();
  rows_pictures(dir);
  stage_pictures(dir);
  empty_pictures(dir);
  return 0;
}
