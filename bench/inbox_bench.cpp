// Inbox pane benchmark over 10,000 stored notifications, each part against a baseline measured in the
// same run:
//   first page  building the pane's list from the first page, against the store's own `list` of the
//               same rows;
//   sync page   bringing the pane in line after a sync page changed 300 rows, against the same `list`;
//               the ratio is store / (store + pane) (goal 0.5: the pane costs no more than the query);
//   scroll      the 95th percentile of frame times while scrolling from top to bottom, against a plain
//               GtkListView of 10,000 one-label rows; the ratio is plain / ours.
// It needs a display: without one it runs itself again under Xvfb inside tests/desktop-env.
#include <adwaita.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <format>
#include <functional>
#include <string>
#include <vector>

#include "ui/inbox.hpp"
#include "ui/inbox/mirror.hpp"

extern "C" {
#include "nimbet-resources.h"
}

namespace {

using namespace nimbet;
using namespace nimbet::ui;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10'000;
constexpr int kChanged = 300;
constexpr std::int64_t kNow = 1'773'151'500;  // 2026-03-10 14:05:00 UTC

NotificationRecord make_record(std::int64_t id, int version) {
  NotificationRecord r;
  r.id = id;
  // Newest first: spread over about a year, a few rows a day.
  r.date = {kNow - (kRows - id) * 3'100, 0};
  r.application = std::format("Application {:02}", id % 20);
  r.event = std::format("Event {} happened{}", id, version ? std::format(" (v{})", version) : "");
  if (id % 2 == 0) r.description = std::format("Description of event {} with a few words", id);
  if (id % 3 == 0) r.url = std::format("https://status.example.org/n/{}", id);
  r.priority = static_cast<Priority>(id % 5);
  return r;
}

void apply(Store& store, const std::vector<NotificationRecord>& rows) {
  std::vector<StoreOp> ops;
  for (const auto& r : rows) ops.push_back(StoreOp{r, "notification", "upsert", r.id});
  if (!store.apply_sync_page(ops, "cursor", {})) std::fprintf(stderr, "a sync page failed\n");
}

double seconds_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

DayClock day_clock() {
  GDateTime* t = g_date_time_new_from_unix_utc(kNow);
  DayClock c = day_clock_at(t, true);
  g_date_time_unref(t);
  return c;
}

GtkWidget* present(GtkWidget* child) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 700);
  gtk_window_set_child(GTK_WINDOW(window), child);
  gtk_window_present(GTK_WINDOW(window));
  for (int i = 0; i < 20 && !gtk_widget_get_mapped(window); ++i) {
    pump();
    g_usleep(10'000);
  }
  pump();
  return window;
}

// ---- scrolling ----

struct FrameTimes {
  std::vector<double> seconds;
  gint64 started = 0;
};

// Scrolls `list` from top to bottom in `frames` steps, one per frame, and returns the 95th percentile
// of the time from each frame's update phase to the end of its paint.
double scroll_p95(GtkWidget* list, int frames) {
  GtkAdjustment* adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list));
  gtk_adjustment_set_value(adj, 0);
  pump();
  GdkFrameClock* clock = gtk_widget_get_frame_clock(list);
  FrameTimes times;
  const gulong on_update = g_signal_connect(clock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer t) {
                                              static_cast<FrameTimes*>(t)->started = g_get_monotonic_time();
                                            }),
                                            &times);
  const gulong on_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer t) {
                                             auto* ft = static_cast<FrameTimes*>(t);
                                             if (ft->started) {
                                               const gint64 spent = g_get_monotonic_time() - ft->started;
                                               ft->seconds.push_back(spent / 1e6);
                                             }
                                             ft->started = 0;
                                           }),
                                           &times);
  struct Scroll {
    GtkAdjustment* adj;
    double step;
    int left;
  } scroll{adj, (gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj)) / frames, frames};
  gtk_widget_add_tick_callback(
      list,
      +[](GtkWidget*, GdkFrameClock*, gpointer s) -> gboolean {
        auto* sc = static_cast<Scroll*>(s);
        if (sc->left-- <= 0) return G_SOURCE_REMOVE;
        gtk_adjustment_set_value(sc->adj, gtk_adjustment_get_value(sc->adj) + sc->step);
        return G_SOURCE_CONTINUE;
      },
      &scroll, nullptr);
  while (scroll.left >= 0) g_main_context_iteration(nullptr, TRUE);
  pump();
  g_signal_handler_disconnect(clock, on_update);
  g_signal_handler_disconnect(clock, on_paint);
  std::sort(times.seconds.begin(), times.seconds.end());
  if (times.seconds.empty()) return 0;
  return times.seconds[static_cast<std::size_t>(0.95 * (times.seconds.size() - 1))];
}

GtkWidget* plain_list() {
  GtkStringList* strings = gtk_string_list_new(nullptr);
  for (int i = 0; i < kRows; ++i) gtk_string_list_append(strings, std::format("Row number {}", i).c_str());
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* item) {
                     gtk_list_item_set_child(GTK_LIST_ITEM(item), gtk_label_new(nullptr));
                   }),
                   nullptr);
  g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GObject* item) {
                     auto* li = GTK_LIST_ITEM(item);
                     gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(li)),
                                        gtk_string_object_get_string(
                                            GTK_STRING_OBJECT(gtk_list_item_get_item(li))));
                   }),
                   nullptr);
  GtkWidget* list = gtk_list_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(strings))),
      factory);
  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), list);
  return scrolled;
}

int run() {
  auto store = *Store::open_in_memory();
  auto inbox = Inbox::create(store);
  const DayClock clock = day_clock();
  inbox->set_day_bounds(DayBounds{clock.today, clock.yesterday});
  {
    std::vector<NotificationRecord> rows;
    for (int id = 1; id <= kRows; ++id) rows.push_back(make_record(id, 0));
    apply(*store, rows);
  }
  const InboxFilter filter;
  auto store_list = [&] {
    auto rows = store->list(filter);
    if (!rows || rows->size() != kRows) std::fprintf(stderr, "the store listed the wrong rows\n");
  };

  // First page.
  auto page = *inbox->load();
  double best_store = 1e9, best_pane = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    auto* pane = NIMBET_INBOX_PANE(g_object_new(NIMBET_TYPE_INBOX_PANE, nullptr));
    GtkWidget* window = present(GTK_WIDGET(pane));
    best_store = std::min(best_store, seconds_of(store_list));
    best_pane = std::min(best_pane, seconds_of([&] { inbox_pane::refresh_inbox_list(pane, page, clock); }));
    gtk_window_destroy(GTK_WINDOW(window));
    pump();
  }
  std::printf("inbox first page: store %.2f ms, pane %.2f ms, ratio %.2f\n", best_store * 1e3,
      best_pane * 1e3,
              best_store / (best_store + best_pane));

  // A sync page that changes 300 rows, spread over the list.
  auto* pane = NIMBET_INBOX_PANE(g_object_new(NIMBET_TYPE_INBOX_PANE, nullptr));
  GtkWidget* window = present(GTK_WIDGET(pane));
  inbox_pane::refresh_inbox_list(pane, page, clock);
  pump();
  best_store = best_pane = 1e9;
  for (int rep = 1; rep <= 7; ++rep) {
    std::vector<NotificationRecord> changed;
    for (int k = 0; k < kChanged; ++k) changed.push_back(make_record(1 + k * (kRows / kChanged), rep));
    apply(*store, changed);
    auto next = *inbox->load();
    best_store = std::min(best_store, seconds_of(store_list));
    best_pane = std::min(best_pane, seconds_of([&] { inbox_pane::refresh_inbox_list(pane, next, clock); }));
    pump();
  }
  double unchanged = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    auto same = *inbox->load();
    unchanged = std::min(unchanged, seconds_of([&] { inbox_pane::refresh_inbox_list(pane, same, clock); }));
  }
  std::printf("inbox sync page: store %.2f ms, pane %.2f ms (%.2f ms of it comparing the rows)\n",
      best_store * 1e3,
              best_pane * 1e3, unchanged * 1e3);
  std::printf("inbox: ratio %.2f (goal 0.5)\n", best_store / (best_store + best_pane));

  // Scrolling, ours then the plain list, in windows of the same size.
  const int frames = 300;
  const double ours = scroll_p95(GTK_WIDGET(inbox_pane::list(pane)), frames);
  gtk_window_destroy(GTK_WINDOW(window));
  pump();
  GtkWidget* plain = plain_list();
  GtkWidget* plain_window = present(plain);
  const double baseline = scroll_p95(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(plain)), frames);
  gtk_window_destroy(GTK_WINDOW(plain_window));
  pump();
  std::printf("inbox scroll: p95 plain %.2f ms, ours %.2f ms\n", baseline * 1e3, ours * 1e3);
  std::printf("inbox scroll: ratio %.2f (goal 0.5)\n", ours > 0 ? baseline / ours : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!g_getenv("DISPLAY") && !g_getenv("NIMBET_BENCH_UNDER_XVFB")) {
    g_setenv("NIMBET_BENCH_UNDER_XVFB", "1", TRUE);
    std::vector<const char*> args{"xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", NIMBET_DESKTOP_ENV, "--",
                                  argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], const_cast<char* const*>(args.data()));
    std::perror("xvfb-run");
    return 1;
  }
  g_setenv("LANGUAGE", "en", TRUE);
  if (!setlocale(LC_ALL, "en_US.UTF-8")) std::fprintf(stderr, "the en_US.UTF-8 locale is missing\n");
  bindtextdomain("nimbet", NIMBET_BENCH_LOCALE_DIR);
  bind_textdomain_codeset("nimbet", "UTF-8");
  textdomain("nimbet");
  nimbet_register_resource();
  gtk_disable_setlocale();
  adw_init();
  return run();
}
