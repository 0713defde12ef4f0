// Inbox pane benchmark over 10,000 stored notifications, each part against a baseline measured in the
// same run:
//   first page  building the pane's list from the first page, against the store's own `list` of the
//               same rows;
//   sync page   bringing the pane in line after a sync page changed 300 rows, against the same `list`;
//               the ratio is store / (store + pane) (goal 0.5: the pane costs no more than the query);
//   scroll      the 95th percentile of frame times while scrolling from top to bottom, against a plain
//               GtkListView of 10,000 one-label rows; the ratio is plain / ours.
//   scale       with 10,000, 100,000 and 1,000,000 notifications in a file store: the longest single
//               main-loop block while a sync page of one new notification reaches the pane (from the
//               store change to the row drawn), the time until the row is drawn, and the process's
//               memory, once with the page read on the main loop and once with it read on the worker;
//               the goal is a block of one frame (16 ms) at 100,000. Each size and way runs in a
//               process of its own (`--scale N main|worker PATH`) so that the memory is its own.
// It needs a display: without one it runs itself again under Xvfb inside tests/desktop-env.
#include <adwaita.h>
#include <glib/gstdio.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <format>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "ui/inbox.hpp"
#include "ui/inbox/mirror.hpp"
#include "ui/inbox/row.hpp"

extern "C" {
#include "nimbet-resources.h"
}

namespace {

using namespace nimbet;
using namespace nimbet::ui;
using Clock = std::chrono::steady_clock;
using nimbet::bench::median;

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


// ---- scale ----

constexpr std::array<const char*, 12> kApplications{
    "Backups",  "CI pipeline", "Calendar",     "Monitoring", "Mail relay", "Home automation",
    "Payments", "Deployments", "Build farm",   "Sensors",    "Uptime",     "Photo sync"};
constexpr std::array<const char*, 8> kEvents{
    "Nightly backup finished",      "Job {} failed on runner 3",         "Reminder: stand-up in 10 minutes",
    "Disk usage above 85% on db-{}", "Delivery delayed for message {}", "Front door opened",
    "Payment of {} EUR received",   "Release {} rolled out to production"};
constexpr std::array<const char*, 6> kDescriptions{
    "All 14 volumes were copied; 2.3 GB changed since yesterday.",
    "The step 'test' exited with status 1 after 4m 12s. See the log for details.",
    "Room 2.14, with the design team. Bring the notes from the last review.",
    "Free space is shrinking by about 1 GB a day; the volume fills in roughly 9 days at this rate.",
    "The receiving server answered 451 (try again later); the next attempt is in 15 minutes.",
    "Motion was seen in the hallway camera at the same time."};

constexpr std::int64_t kYear = 365 * 86'400;

NotificationRecord scale_record(std::int64_t id, std::int64_t date) {
  NotificationRecord r;
  r.id = id;
  r.date = {date, static_cast<std::uint32_t>((id * 7919) % 1000000000)};
  r.application = kApplications[static_cast<std::size_t>(id * 31 % 97) % kApplications.size()];
  r.event = std::vformat(kEvents[static_cast<std::size_t>(id % kEvents.size())], std::make_format_args(id));
  if (id % 3 != 0) r.description = kDescriptions[static_cast<std::size_t>(id % kDescriptions.size())];
  if (id % 4 == 0) r.url = std::format("https://status.example.org/events/{}?ref=push", id);
  r.priority = static_cast<Priority>(id % 11 == 0 ? 4 : id % 7 == 0 ? 3 : 2);
  return r;
}

// A year of history, newest at `kNow`, written in one sync page (one transaction).
bool build_scale_store(const std::string& path, std::int64_t count) {
  auto store = Store::open_file(path);
  if (!store) return false;
  std::vector<StoreOp> ops;
  ops.reserve(static_cast<std::size_t>(count));
  for (std::int64_t id = 1; id <= count; ++id) {
    const std::int64_t date = kNow - 3'600 - (count - id) * (kYear / count);
    auto r = scale_record(id, date);
    ops.push_back(StoreOp{std::move(r), "notification", "upsert", id});
  }
  return store.value()->apply_sync_page(ops, "cursor", {}).has_value();
}

long rss_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Main-loop time outside poll: each iteration's time minus the time it spent waiting in poll.
struct LoopMeter {
  static inline gint64 polled = 0;
  static gint poll(GPollFD* fds, guint n, gint timeout) {
    const gint64 start = g_get_monotonic_time();
    const gint rc = g_poll(fds, n, timeout);
    polled += g_get_monotonic_time() - start;
    return rc;
  }
  LoopMeter() { g_main_context_set_poll_func(nullptr, poll); }
  // One iteration; returns the time it blocked the loop, in microseconds.
  static gint64 iterate() {
    const gint64 before_poll = polled;
    const gint64 start = g_get_monotonic_time();
    g_main_context_iteration(nullptr, TRUE);
    return (g_get_monotonic_time() - start) - (polled - before_poll);
  }
};

bool shows_row(NimbetInboxPane* pane, std::int64_t id) {
  for (NimbetInboxRow* row : inbox_pane::visible_rows(pane)) {
    if (inbox_row::id(row) == id) return true;
  }
  return false;
}

// The window's way of following the inbox: a store change tells the inbox's listeners, whose bridge
// asks for a refresh from an idle callback; the refresh reads the page on the main loop or asks the
// worker for it.
struct Follower final : Listener {
  NimbetInboxPane* pane = nullptr;
  InboxMirror* mirror = nullptr;
  DayClock clock;
  bool pending = false;
  void changed() override {
    if (pending) return;
    pending = true;
    g_idle_add_full(200, +[](gpointer self) -> gboolean {
      auto* f = static_cast<Follower*>(self);
      f->pending = false;
      f->refresh();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }
  void refresh() {
    if (mirror->in_background()) {
      mirror->request(clock, inbox_pane::held_records(pane));
    } else if (auto page = mirror->reload(clock)) {
      inbox_pane::refresh_inbox_list(pane, *page, clock);
    }
  }
};

int run_scale(std::int64_t count, bool worker, const std::string& path) {
  const long rss_before = rss_kib();
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && !build_scale_store(path, count)) return 1;
  auto opened = Store::open_file(path);
  if (!opened) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  auto store = *opened;
  auto inbox = Inbox::create(store);
  const DayClock clock = day_clock();
  inbox->set_day_bounds(DayBounds{clock.today, clock.yesterday});
  InboxMirror mirror(inbox);
  auto* pane = NIMBET_INBOX_PANE(g_object_new(NIMBET_TYPE_INBOX_PANE, nullptr));
  inbox_pane::set_row_reader(pane, [inbox](std::span<const std::int64_t> ids) {
    auto rows = inbox->rows(ids);
    return rows ? std::move(*rows) : std::vector<NotificationRecord>{};
  });
  GtkWidget* window = present(GTK_WIDGET(pane));
  auto follower = std::make_shared<Follower>();
  follower->pane = pane;
  follower->mirror = &mirror;
  follower->clock = clock;
  if (worker) {
    auto reader = store->open_side_reader();
    if (!reader || !*reader) {
      std::fprintf(stderr, "no side reader\n");
      return 1;
    }
    mirror.load_in_background(std::move(**reader), [&](InboxLoader::Outcome o) {
      if (!mirror.is_latest(o) || !o.page) return mirror.retire(std::move(o));
      mirror.adopt(o);
      inbox_pane::show_listing(pane, std::move(o.listing), o.page->state, clock, o.fresh);
      mirror.retire(std::move(o));
    });
  }
  auto subscription = inbox->subscribe(follower);
  LoopMeter meter;

  // The first page.
  const gint64 first_start = g_get_monotonic_time();
  gint64 first_block = g_get_monotonic_time();
  follower->refresh();
  first_block = g_get_monotonic_time() - first_block;
  while (!mirror.cached_page() || inbox_pane::visible_rows(pane).empty()) {
    first_block = std::max(first_block, LoopMeter::iterate());
  }
  pump();
  const double first_ms = (g_get_monotonic_time() - first_start) / 1e3;

  // Pushes of one new notification each.
  std::int64_t next = store->max_id().value().value_or(0) + 1;
  std::vector<double> blocks;  // the longest block of each push
  std::vector<double> frames_ms;  // of it, the longest frame (layout and paint) of each push
  std::vector<double> drawn;
  double write_ms = 0;
  const int pushes = count >= 1'000'000 ? 3 : 5;
  for (int k = 0; k < pushes; ++k, ++next) {
    const gint64 start = g_get_monotonic_time();
    apply(*store, {scale_record(next, kNow - 60 + k)});
    const gint64 written = g_get_monotonic_time();
    write_ms = std::max(write_ms, (written - start) / 1e3);
    // Drawn: a frame painted with the new row among the visible ones.
    GdkFrameClock* frames = gtk_widget_get_frame_clock(GTK_WIDGET(pane));
    struct Seen {
      NimbetInboxPane* pane;
      std::int64_t id;
      gint64 at = 0;
      gint64 frame_start = 0;
      gint64 longest_frame = 0;
    } seen{pane, next};
    const gulong painting = g_signal_connect(frames, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
      static_cast<Seen*>(p)->frame_start = g_get_monotonic_time();
    }), &seen);
    const gulong painted = g_signal_connect(frames, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
      auto* s = static_cast<Seen*>(p);
      const gint64 now = g_get_monotonic_time();
      if (s->frame_start) s->longest_frame = std::max(s->longest_frame, now - s->frame_start);
      if (!s->at && shows_row(s->pane, s->id)) s->at = now;
    }), &seen);
    const gint64 deadline = start + 120'000'000;
    gint64 block = 0;
    while (!seen.at && g_get_monotonic_time() < deadline) block = std::max(block, LoopMeter::iterate());
    g_signal_handler_disconnect(frames, painted);
    g_signal_handler_disconnect(frames, painting);
    blocks.push_back(block / 1e3);
    frames_ms.push_back(seen.longest_frame / 1e3);
    if (!seen.at) {
      std::fprintf(stderr, "the new row was not drawn\n");
      return 1;
    }
    drawn.push_back((seen.at - start) / 1e3);
    pump();
  }
  const long rss = rss_kib();

  // A search typed over the whole history (one application of twelve), and back.
  std::vector<double> search_blocks, search_shown;
  for (const char* text : {"Payments", ""}) {
    const gint64 start = g_get_monotonic_time();
    inbox->set_search_text(text);
    gint64 block = 0;
    while (!(mirror.cached_page() && mirror.cached_page()->filter.search_text == text)) {
      block = std::max(block, LoopMeter::iterate());
    }
    search_shown.push_back((g_get_monotonic_time() - start) / 1e3);
    // And the frame that shows it.
    while (g_main_context_pending(nullptr)) block = std::max(block, LoopMeter::iterate());
    search_blocks.push_back(block / 1e3);
  }

  // The floor: a frame that lays out and paints the same list without any change.
  std::vector<double> floor_ms;
  {
    GdkFrameClock* frames = gtk_widget_get_frame_clock(GTK_WIDGET(pane));
    struct Frame {
      gint64 start = 0, spent = 0;
    } frame;
    const gulong a = g_signal_connect(frames, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
      static_cast<Frame*>(p)->start = g_get_monotonic_time();
    }), &frame);
    const gulong b = g_signal_connect(frames, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
      auto* f = static_cast<Frame*>(p);
      if (f->start) f->spent = g_get_monotonic_time() - f->start;
    }), &frame);
    for (int k = 0; k < 5; ++k) {
      frame = {};
      gtk_widget_queue_resize(GTK_WIDGET(inbox_pane::list(pane)));
      while (!frame.spent) g_main_context_iteration(nullptr, TRUE);
      floor_ms.push_back(frame.spent / 1e3);
    }
    g_signal_handler_disconnect(frames, a);
    g_signal_handler_disconnect(frames, b);
  }
  std::printf("inbox scale %lld %s: push block %.1f ms median, %.1f ms at most (longest frame %.1f ms median; "
              "an unchanged frame %.1f ms); row drawn after %.0f ms (median); store write %.1f ms; first page "
              "%.0f ms (block %.0f ms); memory %.0f MiB (%.0f MiB over the empty process)\n",
              static_cast<long long>(count), worker ? "worker" : "main loop", median(blocks),
              *std::max_element(blocks.begin(), blocks.end()), median(frames_ms), median(floor_ms), median(drawn),
              write_ms, first_ms, first_block / 1e3, rss / 1024.0, (rss - rss_before) / 1024.0);
  std::printf("inbox scale %lld %s: a search block %.0f ms, shown after %.0f ms; clearing it block %.0f ms, "
              "shown after %.0f ms\n",
              static_cast<long long>(count), worker ? "worker" : "main loop", search_blocks[0], search_shown[0],
              search_blocks[1], search_shown[1]);
  std::printf("RESULT %lld %d %.3f\n", static_cast<long long>(count), worker ? 1 : 0, median(blocks));
  std::fflush(stdout);
  mirror.stop_background();
  subscription.reset();
  gtk_window_destroy(GTK_WINDOW(window));
  pump();
  return 0;
}

// Builds each store once and measures it both ways, each in a process of its own.
void run_scales(const char* self) {
  GError* error = nullptr;
  char* dir = g_dir_make_tmp("nimbet-bench-XXXXXX", &error);
  if (!dir) {
    std::fprintf(stderr, "no temporary directory: %s\n", error->message);
    g_error_free(error);
    return;
  }
  std::optional<double> goal_block;
  for (std::int64_t count : {10'000LL, 100'000LL, 1'000'000LL}) {
    const std::string path = std::format("{}/store-{}.sqlite", dir, count);
    const double build = seconds_of([&] {
      if (!build_scale_store(path, count)) std::fprintf(stderr, "cannot build the store of %lld\n", (long long)count);
    });
    std::printf("inbox scale %lld: store written in %.1f s\n", static_cast<long long>(count), build);
    std::fflush(stdout);
    for (const char* way : {"main", "worker"}) {
      const std::string n = std::to_string(count);
      const char* argv[] = {self, "--scale", n.c_str(), way, path.c_str(), nullptr};
      char* out = nullptr;
      gint status = 0;
      if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                        nullptr, &status, &error)) {
        std::fprintf(stderr, "cannot run %s: %s\n", self, error->message);
        g_clear_error(&error);
        continue;
      }
      std::string text = out ? out : "";
      g_free(out);
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        long long c = 0;
        int w = 0;
        double block = 0;
        if (std::sscanf(line.c_str(), "RESULT %lld %d %lf", &c, &w, &block) == 3) {
          if (c == 100'000 && w == 1) goal_block = block;
        } else if (!line.empty()) {
          std::printf("%s\n", line.c_str());
        }
        at = end + 1;
      }
      std::fflush(stdout);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) g_remove((path + suffix).c_str());
  }
  g_rmdir(dir);
  g_free(dir);
  if (goal_block) {
    std::printf("inbox scale: block %.1f ms at 100000 (goal 16)\n", *goal_block);
    std::printf("(the median over the pushes of each push's longest main-loop block, with the page read on "
                "the worker)\n");
  } else {
    std::printf("inbox scale: no measurement at 100000\n");
  }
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
  // The pane reads the rows GTK asks for by id, as the window's does.
  auto give_reader = [&](NimbetInboxPane* p) {
    inbox_pane::set_row_reader(p, [inbox](std::span<const std::int64_t> ids) {
      auto rows = inbox->rows(ids);
      return rows ? std::move(*rows) : std::vector<NotificationRecord>{};
    });
  };
  auto store_list = [&] {
    auto rows = store->list(filter);
    if (!rows || rows->size() != kRows) std::fprintf(stderr, "the store listed the wrong rows\n");
  };

  // First page.
  auto page = *inbox->load();
  double best_store = 1e9, best_pane = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    auto* pane = NIMBET_INBOX_PANE(g_object_new(NIMBET_TYPE_INBOX_PANE, nullptr));
    give_reader(pane);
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
  give_reader(pane);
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
  std::fflush(stdout);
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
  if (argc == 5 && std::string(argv[1]) == "--scale") {
    return run_scale(std::stoll(argv[2]), std::string(argv[3]) == "worker", argv[4]);
  }
  const int rc = run();
  run_scales(argv[0]);
  return rc;
}
