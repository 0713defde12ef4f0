// Inbox pane benchmark, each part against a baseline measured in the same run:
//   first page  building the pane's list from the first page of 10,000 stored notifications, against
//               the store's own `list` of the same rows;
//   sync page   bringing the pane in line after a sync page changed 300 rows, against the same `list`;
//               the ratio is store / (store + pane) (goal 0.5: the pane costs no more than the query);
//   scale       with 10,000, 100,000 and 1,000,000 notifications in a file store: the longest single
//               main-loop block while a sync page of one new notification reaches the pane (from the
//               store change to the row drawn), the time until the row is drawn, a search and its
//               clearing until their first rows are drawn, and the process's peak memory, once with the
//               page read on the main loop (not at 1,000,000) and once with it read on the worker (the
//               window's way, which the summary lines report); and the 95th percentile of frame times while scrolling from
//               top to bottom, against the anchor: a bare GtkListView over a lazy list model on the same
//               table and data, with day sections and a row of three labels (bench/plain_inbox.hpp); the
//               ratio is anchor / ours. Each size and way runs in a process of its own
//               (`--scale N main|worker PATH`) so that the memory is its own. The stores are written once
//               and kept in the build folder; each run works on a copy.
// It needs a display: without one it runs itself again under Xvfb inside tests/desktop-env.
#include <adwaita.h>
#include <glib/gstdio.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <array>
#include <chrono>
#include <clocale>
#include <ctime>
#include <cstdio>
#include <format>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "plain_inbox.hpp"
#include "ui/inbox.hpp"
#include "ui/inbox/page_mirror.hpp"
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

// The application of a scale record (searching for "Payments" matches exactly the rows it names).
const char* scale_application(std::int64_t id) {
  return kApplications[static_cast<std::size_t>(id * 31 % 97) % kApplications.size()];
}

NotificationRecord scale_record(std::int64_t id, std::int64_t date) {
  NotificationRecord r;
  r.id = id;
  r.date = {date, static_cast<std::uint32_t>((id * 7919) % 1000000000)};
  r.application = scale_application(id);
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

// Frames painted until `done` holds after one, with the longest main-loop block meanwhile; false
// when none did within two minutes.
struct Drawn {
  bool ok = false;
  double after_ms = 0;
  double block_ms = 0;
};
Drawn until_drawn(GtkWidget* widget, gint64 start, const std::function<bool()>& done) {
  GdkFrameClock* frames = gtk_widget_get_frame_clock(widget);
  struct Seen {
    const std::function<bool()>* done;
    gint64 at = 0;
  } seen{&done};
  const gulong painted = g_signal_connect(frames, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
    auto* s = static_cast<Seen*>(p);
    if (!s->at && (*s->done)()) s->at = g_get_monotonic_time();
  }), &seen);
  const gint64 deadline = start + 120'000'000;
  gint64 block = 0;
  gtk_widget_queue_draw(widget);
  while (!seen.at && g_get_monotonic_time() < deadline) block = std::max(block, LoopMeter::iterate());
  g_signal_handler_disconnect(frames, painted);
  return {seen.at != 0, (seen.at - start) / 1e3, block / 1e3};
}

long status_kib(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  const std::string format = std::string(key) + ": %ld kB";
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, format.c_str(), &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// One size, one way, in a process of its own; prints its figures as "FIGURE NAME VALUE" lines too.
int run_scale(std::int64_t count, bool worker, const std::string& path) {
  const long rss_before = status_kib("VmRSS");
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
  inbox_pane::set_row_reader(pane, inbox_model::fetch_from(inbox));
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
      inbox_pane::show_listing(pane, std::move(o.listing), o.page->state, clock, o.fresh,
                               o.changes ? &*o.changes : nullptr);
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
  const Drawn first = until_drawn(GTK_WIDGET(pane), first_start, [&] {
    return !inbox_pane::visible_rows(pane).empty();
  });
  if (!first.ok) {
    std::fprintf(stderr, "the first page was not drawn\n");
    return 1;
  }
  first_block = std::max<gint64>(first_block, static_cast<gint64>(first.block_ms * 1e3));
  pump();
  const double first_ms = first.after_ms;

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
    struct Frame {
      gint64 start = 0;
      gint64 longest = 0;
    } frame;
    const gulong painting = g_signal_connect(frames, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
      static_cast<Frame*>(p)->start = g_get_monotonic_time();
    }), &frame);
    const gulong painted = g_signal_connect(frames, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
      auto* f = static_cast<Frame*>(p);
      if (f->start) f->longest = std::max(f->longest, g_get_monotonic_time() - f->start);
    }), &frame);
    const Drawn d = until_drawn(GTK_WIDGET(pane), start, [&] { return shows_row(pane, next); });
    g_signal_handler_disconnect(frames, painted);
    g_signal_handler_disconnect(frames, painting);
    if (!d.ok) {
      std::fprintf(stderr, "the new row was not drawn\n");
      return 1;
    }
    blocks.push_back(d.block_ms);
    frames_ms.push_back(frame.longest / 1e3);
    drawn.push_back(d.after_ms);
    pump();
  }

  // A search typed over the whole history (one application of twelve) until its first rows are
  // drawn, and its clearing until rows of the other applications are drawn again.
  std::vector<double> search_blocks, search_drawn;
  for (const char* text : {"Payments", ""}) {
    const bool searching = *text != 0;
    const gint64 start = g_get_monotonic_time();
    inbox->set_search_text(text);
    const Drawn d = until_drawn(GTK_WIDGET(pane), start, [&] {
      const auto rows = inbox_pane::visible_rows(pane);
      if (rows.empty()) return false;
      const bool all_match = std::ranges::all_of(rows, [](NimbetInboxRow* row) {
        return std::string_view(scale_application(inbox_row::id(row))) == "Payments";
      });
      return searching == all_match;
    });
    if (!d.ok) {
      std::fprintf(stderr, "the search was not drawn\n");
      return 1;
    }
    // And what the loop still has to do for it.
    double block = d.block_ms;
    while (g_main_context_pending(nullptr)) block = std::max(block, LoopMeter::iterate() / 1e3);
    search_blocks.push_back(block);
    search_drawn.push_back(d.after_ms);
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

  // Scrolling ours, then the anchor over the same file, in windows of the same size.
  const int scroll_frames = 300;
  const double ours_p95 = scroll_p95(GTK_WIDGET(inbox_pane::list(pane)), scroll_frames);
  const long peak = status_kib("VmHWM");
  mirror.stop_background();
  subscription.reset();
  gtk_window_destroy(GTK_WINDOW(window));
  pump();
  double anchor_p95 = 0;
  if (GListModel* rows = nimbet::bench::plain::open_rows(path.c_str(), clock.today.seconds,
                                           clock.yesterday.seconds)) {
    GtkWidget* anchor = nimbet::bench::plain::list_view(rows);
    GtkWidget* anchor_window = present(anchor);
    anchor_p95 = scroll_p95(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(anchor)), scroll_frames);
    gtk_window_destroy(GTK_WINDOW(anchor_window));
    pump();
  }

  const char* way = worker ? "worker" : "main loop";
  const auto n = static_cast<long long>(count);
  std::printf("inbox scale %lld %s: push block %.1f ms median, %.1f ms at most (longest frame %.1f ms median; "
              "an unchanged frame %.1f ms); row drawn after %.0f ms (median); store write %.1f ms; first page "
              "drawn after %.0f ms (block %.0f ms); peak memory %.0f MiB (%.0f MiB over the empty process)\n",
              n, way, median(blocks), *std::max_element(blocks.begin(), blocks.end()), median(frames_ms),
              median(floor_ms), median(drawn), write_ms, first_ms, first_block / 1e3, peak / 1024.0,
              (peak - rss_before) / 1024.0);
  std::printf("inbox scale %lld %s: a search block %.0f ms, drawn after %.0f ms; clearing it block %.0f ms, "
              "drawn after %.0f ms\n",
              n, way, search_blocks[0], search_drawn[0], search_blocks[1], search_drawn[1]);
  std::printf("inbox scale %lld %s: scrolling p95 anchor %.2f ms, ours %.2f ms\n", n, way, anchor_p95 * 1e3,
              ours_p95 * 1e3);
  const double longest_block = std::max({median(blocks), search_blocks[0], search_blocks[1]});
  std::printf("FIGURE rss %.0f\nFIGURE push %.1f\nFIGURE search %.1f\nFIGURE block %.1f\nFIGURE scroll %.2f\n",
              peak / 1024.0, median(drawn), search_drawn[0], longest_block,
              ours_p95 > 0 ? anchor_p95 / ours_p95 : 0.0);
  std::fflush(stdout);
  return 0;
}

// Only our scrolling, repeated, for a profiler: `--scroll PATH` on a kept store (`perf record`).
int run_scroll(const std::string& path) {
  auto opened = Store::open_file(path);
  if (!opened) return 1;
  auto inbox = Inbox::create(*opened);
  const DayClock clock = day_clock();
  inbox->set_day_bounds(DayBounds{clock.today, clock.yesterday});
  InboxMirror mirror(inbox);
  auto* pane = NIMBET_INBOX_PANE(g_object_new(NIMBET_TYPE_INBOX_PANE, nullptr));
  GtkWidget* window = present(GTK_WIDGET(pane));
  if (auto page = mirror.reload(clock)) inbox_pane::refresh_inbox_list(pane, *page, clock);
  until_drawn(GTK_WIDGET(pane), g_get_monotonic_time(), [&] { return !inbox_pane::visible_rows(pane).empty(); });
  pump();
  GtkAdjustment* adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(inbox_pane::list(pane)));
  std::printf("inbox scroll: %zu rows shown, %.0f px to scroll\n", inbox_pane::visible_rows(pane).size(),
              gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj));
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  };
  for (int k = 0; k < 5; ++k) {
    const double before = cpu();
    const double p95 = scroll_p95(GTK_WIDGET(inbox_pane::list(pane)), 300);
    std::printf("inbox scroll: p95 ours %.2f ms, %.0f ms of processor time\n", p95 * 1e3, (cpu() - before) * 1e3);
  }
  gtk_window_destroy(GTK_WINDOW(window));
  pump();
  return 0;
}

// The store of `count` notifications kept in the build folder, written once (a version in the name
// follows the generator).
std::string cached_store(std::int64_t count) {
  const std::string path = std::format("{}/inbox-scale-v1-{}.sqlite", NIMBET_BENCH_CACHE_DIR, count);
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return path;
  const std::string partial = path + ".partial";
  for (const char* suffix : {"", "-wal", "-shm"}) g_remove((partial + suffix).c_str());
  bool built = false;
  const double took = seconds_of([&] { built = build_scale_store(partial, count); });
  if (!built) {
    std::fprintf(stderr, "cannot build the store of %lld\n", static_cast<long long>(count));
    return {};
  }
  std::printf("inbox scale %lld: store written in %.1f s (kept in %s)\n", static_cast<long long>(count), took,
              NIMBET_BENCH_CACHE_DIR);
  for (const char* suffix : {"-wal", "-shm"}) {
    if (g_file_test((partial + suffix).c_str(), G_FILE_TEST_EXISTS)) g_rename((partial + suffix).c_str(), (path + suffix).c_str());
  }
  g_rename(partial.c_str(), path.c_str());
  return path;
}

// Runs each size both ways, each in a process of its own on a fresh copy of the kept store, and
// prints the summary of the window's way (the page read on the worker).
void run_scales(const char* self) {
  GError* error = nullptr;
  char* dir = g_dir_make_tmp("nimbet-bench-XXXXXX", &error);
  if (!dir) {
    std::fprintf(stderr, "no temporary directory: %s\n", error->message);
    g_error_free(error);
    return;
  }
  constexpr std::int64_t kSizes[] = {10'000, 100'000, 1'000'000};
  std::map<std::pair<std::string, std::int64_t>, double> figures;
  for (std::int64_t count : kSizes) {
    const std::string kept = cached_store(count);
    if (kept.empty()) continue;
    for (const char* way : {"main", "worker"}) {
      // Read on the main loop, a million rows block it for tens of seconds: the window never does that.
      if (count >= 1'000'000 && std::string(way) == "main") continue;
      const std::string path = std::format("{}/store-{}.sqlite", dir, count);
      std::error_code copied;
      for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path + suffix);
        if (std::filesystem::exists(kept + suffix)) std::filesystem::copy_file(kept + suffix, path + suffix, copied);
      }
      if (copied) {
        std::fprintf(stderr, "cannot copy %s: %s\n", kept.c_str(), copied.message().c_str());
        continue;
      }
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
        char name[32] = {};
        double value = 0;
        if (std::sscanf(line.c_str(), "FIGURE %31s %lf", name, &value) == 2) {
          if (std::string(way) == "worker") figures[{name, count}] = value;
        } else if (!line.empty()) {
          std::printf("%s\n", line.c_str());
        }
        at = end + 1;
      }
      std::fflush(stdout);
      for (const char* suffix : {"", "-wal", "-shm"}) g_remove((path + suffix).c_str());
    }
  }
  g_rmdir(dir);
  g_free(dir);
  struct Summary {
    const char* name;
    const char* format;
  };
  const Summary summaries[] = {
      {"rss", "inbox scale: rss {:.0f} MiB at {}"},
      {"push", "inbox scale: push drawn {:.0f} ms at {}"},
      {"search", "inbox scale: search drawn {:.0f} ms at {}"},
      {"block", "inbox scale: block {:.1f} ms at {}"},
      {"scroll", "inbox scroll: ratio {:.2f} at {}"},
  };
  for (const auto& s : summaries) {
    for (std::int64_t count : kSizes) {
      auto it = figures.find({s.name, count});
      if (it == figures.end()) {
        std::printf("%s\n", std::format("inbox scale: no {} measurement at {}", s.name, count).c_str());
        continue;
      }
      std::printf("%s\n", std::vformat(s.format, std::make_format_args(it->second, count)).c_str());
    }
  }
  std::printf("(the window's way, the page read on the worker. rss: peak; push drawn: median from the store "
              "change to the new row drawn; search drawn: to the first matching rows drawn; block: the longest "
              "main-loop block of a push (median), a search or its clearing; scroll ratio: the anchor's p95 "
              "frame time / ours. Goals at 1000000: rss under 250 MiB, push drawn within 30 ms, search drawn "
              "within 60 ms, block at most 16 ms; scroll ratio at least 0.35 at 10000 and 100000)\n");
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
  auto give_reader = [&](NimbetInboxPane* p) { inbox_pane::set_row_reader(p, inbox_model::fetch_from(inbox)); };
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

  gtk_window_destroy(GTK_WINDOW(window));
  pump();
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
  if (argc == 3 && std::string(argv[1]) == "--scroll") return run_scroll(argv[2]);
  const int rc = run();
  run_scales(argv[0]);
  return rc;
}
