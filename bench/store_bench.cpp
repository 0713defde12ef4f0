// Store benchmark: applying a page, listing, facet counts and search on stores of 10,000 and 100,000
// notifications, each against raw SQLite doing the same row work with hand-written prepared statements
// in the same run. A ratio is the baseline's time divided by ours (1.0: as fast as raw SQLite).
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <functional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace {

using namespace nimbet;
using Clock = std::chrono::steady_clock;

// Fills a fresh store with made-up notifications, then times store calls and hand-written SQL over
// the same file. run_size does this for one row count: it builds the store in pages of 1,000
// through apply_sync_page, opens Raw on the finished file, and passes pairs of lambdas to measure,
// which returns the best time of either side. The two sides share the database file, so replacing
// the page has to leave the row count and contents as they were. Results collect in a vector of
// Line that main prints at the end, after adding a growth figure worked out from the two list
// times.
constexpr int page_size = 300;

// The fields depend on the id alone, so building a record again gives the same row. For id 700,
// source_id is 100, the application is app-00, the description ends in needle, there is no url
// because 700 % 3 is 1, and the priority index is 0.
NotificationRecord make_record(std::int64_t id) {
  NotificationRecord r;
  r.id = id;
  r.source_id = id % 7 == 0 ? std::optional<std::int64_t>(id / 7) : std::nullopt;
  r.date = millis_to_time(1'700'000'000'000 + id * 1000);
  r.application = std::format("app-{:02}", id % 20);
  r.event = std::format("event {} happened", id);
  // Multiples of 100 are even, so they have a description to carry the word: one row in a hundred,
  // 100 rows of 10,000, matches the search.
  if (id % 2 == 0) r.description = std::format("description of {}{}", id, id % 100 == 0 ? " needle" : "");
  if (id % 3 == 0) r.url = std::format("https://example.org/n/{}", id);
  r.priority = static_cast<Priority>(id % 5);
  return r;
}

double seconds_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pair {
  double ours;
  double baseline;
};

// Runs both sides alternately and keeps the fastest run of each, the one least disturbed by the rest
// of the machine.
Pair measure(int reps, const std::function<void()>& ours, const std::function<void()>& baseline) {
  // One untimed run of either side first, so that cold caches do not count against the timed runs.
  ours();
  baseline();
  std::vector<double> a, b;
  for (int i = 0; i < reps; ++i) {
    b.push_back(seconds_of(baseline));
    a.push_back(seconds_of(ours));
  }
  // std::ranges::min needs a non-empty range, so reps must be at least 1.
  return {std::ranges::min(a), std::ranges::min(b)};
}

// Does not return on failure, so code after a check may rely on its condition.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench-store: %s failed\n", what);
    std::exit(1);
  }
}

// The raw side: its own connections to the same file, statements written out by hand.
class Raw {
 public:
  // The open flags leave out SQLITE_OPEN_CREATE and the statements name the notification table, so
  // the file and its schema must exist already. NOMUTEX means neither connection may be used by
  // two threads at once.
  explicit Raw(const std::string& path) {
    check(sqlite3_open_v2(path.c_str(), &writer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
          "raw open");
    check(sqlite3_open_v2(path.c_str(), &reader_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
          "raw open");
    sqlite3_exec(writer_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // The store has the same file open; on a locked database SQLite retries for up to five seconds
    // before it returns SQLITE_BUSY.
    sqlite3_busy_timeout(writer_, 5000);
    sqlite3_busy_timeout(reader_, 5000);
    // A row whose id exists is deleted and inserted again, so repeating a page does not add rows.
    insert_ = prepare(writer_,
                      "INSERT OR REPLACE INTO notification (id, source_id, date, application, event, description, "
                      "url, priority) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    begin_ = prepare(writer_, "BEGIN");
    commit_ = prepare(writer_, "COMMIT");
    select_ = prepare(reader_,
                      "SELECT id, source_id, date, application, event, description, url, priority FROM notification "
                      "ORDER BY id DESC");
    // The four uses of ?1 share one parameter, so a single bind sets the pattern for all the
    // columns compared.
    search_ = prepare(reader_,
                      "SELECT id, source_id, date, application, event, description, url, priority FROM notification "
                      "WHERE (application LIKE ?1 ESCAPE '\\' OR event LIKE ?1 ESCAPE '\\' OR description LIKE ?1 "
                      "ESCAPE '\\' OR url LIKE ?1 ESCAPE '\\') ORDER BY id DESC");
    total_ = prepare(reader_, "SELECT count(*) FROM notification");
    unread_ = prepare(reader_, "SELECT count(*) FROM notification WHERE id > ?1");
    by_app_ = prepare(reader_,
                      "SELECT application, count(*) FROM notification GROUP BY application ORDER BY count(*) DESC, "
                      "application ASC");
    by_priority_ = prepare(reader_, "SELECT priority, count(*) FROM notification GROUP BY priority");
  }
  ~Raw() {
    // Statements go before their connections: sqlite3_close_v2 keeps a connection alive until its
    // last statement is finalized.
    for (sqlite3_stmt* s : {insert_, begin_, commit_, select_, search_, total_, unread_, by_app_, by_priority_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close_v2(reader_);
    sqlite3_close_v2(writer_);
  }

  void insert(const std::vector<NotificationRecord>& rows) {
    // One transaction holds the whole page, so the rows share a single commit.
    step_done(begin_);
    for (const NotificationRecord& r : rows) {
      sqlite3_bind_int64(insert_, 1, r.id);
      if (r.source_id) {
        sqlite3_bind_int64(insert_, 2, *r.source_id);
      } else {
        // sqlite3_reset keeps bindings, so without an explicit null this row would take the
        // source_id of the row before it.
        sqlite3_bind_null(insert_, 2);
      }
      sqlite3_bind_int64(insert_, 3, time_to_millis(r.date));
      // SQLITE_STATIC makes SQLite keep the pointer without copying; rows outlives the step that
      // reads it.
      sqlite3_bind_text(insert_, 4, r.application.data(), static_cast<int>(r.application.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_, 5, r.event.data(), static_cast<int>(r.event.size()), SQLITE_STATIC);
      bind_optional(insert_, 6, r.description);
      bind_optional(insert_, 7, r.url);
      const std::string_view p = api::fmt(r.priority);
      sqlite3_bind_text(insert_, 8, p.data(), static_cast<int>(p.size()), SQLITE_STATIC);
      step_done(insert_);
    }
    step_done(commit_);
  }

  std::vector<NotificationRecord> select_all() { return read_rows(select_); }

  std::vector<NotificationRecord> search(const std::string& pattern) {
    sqlite3_bind_text(search_, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    return read_rows(search_);
  }

  std::int64_t counts(std::int64_t watermark) {
    // With ids 1 to 10,000 and a watermark of 5,000 the sum is 10,000 + 5,000 + 5,000 + 10,000 by
    // priority + 20 applications = 30,020.
    std::int64_t sum = single(total_);
    sqlite3_bind_int64(unread_, 1, watermark);
    sum += single(unread_);
    sum += single(unread_);  // the badge's unread count
    std::vector<std::pair<std::string, std::int64_t>> apps;
    while (sqlite3_step(by_app_) == SQLITE_ROW) {
      apps.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(by_app_, 0)),
                        sqlite3_column_int64(by_app_, 1));
    }
    sqlite3_reset(by_app_);
    while (sqlite3_step(by_priority_) == SQLITE_ROW) sum += sqlite3_column_int64(by_priority_, 1);
    sqlite3_reset(by_priority_);
    return sum + static_cast<std::int64_t>(apps.size());
  }

 private:
  static sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    // The SQL text doubles as the message, so a failure prints the statement that did not prepare.
    check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) == SQLITE_OK, sql);
    return s;
  }
  static void step_done(sqlite3_stmt* s) {
    // Fits statements that return no rows; a SQLITE_ROW would end the benchmark.
    check(sqlite3_step(s) == SQLITE_DONE, "raw step");
    sqlite3_reset(s);
  }
  static void bind_optional(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
    if (v) {
      sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(s, i);
    }
  }
  static std::int64_t single(sqlite3_stmt* s) {
    check(sqlite3_step(s) == SQLITE_ROW, "raw count");
    const std::int64_t n = sqlite3_column_int64(s, 0);
    // The statement has stopped on its row, and until the reset it keeps its read transaction
    // open.
    sqlite3_reset(s);
    return n;
  }
  static std::optional<std::string> optional_text(sqlite3_stmt* s, int i) {
    // Keeps NULL apart from an empty string, which comes back as a present but empty value.
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                       static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  }
  // Reads columns by position, so select_ and search_ must keep the same column order. The text is
  // copied into strings because SQLite's pointers last only until the next step.
  static std::vector<NotificationRecord> read_rows(sqlite3_stmt* s) {
    std::vector<NotificationRecord> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      NotificationRecord r;
      r.id = sqlite3_column_int64(s, 0);
      if (sqlite3_column_type(s, 1) != SQLITE_NULL) r.source_id = sqlite3_column_int64(s, 1);
      r.date = millis_to_time(sqlite3_column_int64(s, 2));
      r.application = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
      r.event = reinterpret_cast<const char*>(sqlite3_column_text(s, 4));
      r.description = optional_text(s, 5);
      r.url = optional_text(s, 6);
      // Text that from_wire does not recognise becomes normal priority.
      r.priority = api::from_wire<Priority>(reinterpret_cast<const char*>(sqlite3_column_text(s, 7)))
                       .value_or(Priority::normal);
      out.push_back(std::move(r));
    }
    sqlite3_reset(s);
    // search binds its caller's string without a copy; clearing drops that pointer before the
    // string can go away.
    sqlite3_clear_bindings(s);
    return out;
  }

  sqlite3* writer_ = nullptr;
  sqlite3* reader_ = nullptr;
  sqlite3_stmt *insert_, *begin_, *commit_, *select_, *search_, *total_, *unread_, *by_app_, *by_priority_;
};

// goal is text for the report and is not compared with ratio.
struct Line {
  std::string name;
  double ratio;
  std::string goal;
};

double run_size(std::int64_t n, const std::filesystem::path& dir, std::vector<Line>& lines) {
  const std::string path = (dir / std::format("store-{}.sqlite", n)).string();
  auto store = Store::open_file(path);
  check(store.has_value(), "open");
  std::shared_ptr<Store> s = *store;
  for (std::int64_t first = 1; first <= n; first += 1000) {
    std::vector<StoreOp> ops;
    for (std::int64_t id = first; id < first + 1000 && id <= n; ++id) {
      ops.push_back(StoreOp{make_record(id), "notification", "upsert", id});
    }
    // The watermark splits the ids in half, and raw.counts gets the same n / 2 later.
    check(s->apply_sync_page(ops, "fill", {.read_watermark = n / 2}).has_value(), "fill");
  }
  Raw raw(path);
  // The larger store gets fewer repetitions, as its runs take longer; the page test doubles them
  // to 82 or 22.
  const int reps = n > 50'000 ? 11 : 41;

  // The same 300 rows, replaced by both sides in turn.
  std::vector<NotificationRecord> page;
  std::vector<StoreOp> ops;
  // For 10,000 rows these are ids 9,701 to 10,000, which the fill has already stored.
  for (std::int64_t id = n - page_size + 1; id <= n; ++id) {
    page.push_back(make_record(id));
    ops.push_back(StoreOp{page.back(), "notification", "upsert", id});
  }
  Pair apply = measure(
      reps * 2, [&] { check(s->apply_sync_page(ops, "page", {}).has_value(), "apply"); },
      [&] { raw.insert(page); });

  // Collects the result sizes, and the test before the printf uses them, so the compiler cannot
  // drop the work as unused.
  std::size_t sink = 0;
  Pair list = measure(
      reps, [&] { sink += s->list({})->size(); }, [&] { sink += raw.select_all().size(); });
  Pair counts = measure(
      reps,
      [&] {
        auto f = s->facets();
        check(f.has_value(), "facets");
        sink += static_cast<std::size_t>(f->total + *s->unread_count());
      },
      [&] { sink += static_cast<std::size_t>(raw.counts(n / 2)); });
  InboxFilter needle;
  needle.search_text = "needle";
  Pair search = measure(
      reps, [&] { sink += s->list(needle)->size(); }, [&] { sink += raw.search("%needle%").size(); });
  if (sink == 0) std::printf("#\n");

  auto add = [&](const char* what, Pair p, std::string goal) {
    std::printf("# store %s %lld rows: ours %.3f ms, baseline %.3f ms\n", what, static_cast<long long>(n),
                p.ours * 1e3, p.baseline * 1e3);
    // Baseline over ours: 2 ms against 4 ms gives 0.5, and a higher ratio is better.
    lines.push_back({std::format("{} {} rows", what, n), p.baseline / p.ours, std::move(goal)});
  };
  add("apply 300-upsert page", apply, "0.5");
  add("list", list, "0.7");
  add("facets and unread count", counts, "none");
  add("search", search, "none");
  return list.ours;
}

}  // namespace

int main() {
  // mkdtemp replaces the six X characters in place, so the string must be writable and names the
  // directory only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "nimbet-bench-store-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  const std::filesystem::path dir = pattern;
  std::vector<Line> lines;
  const double small = run_size(10'000, dir, lines);
  // Ten times the rows should cost about ten times as long: 10 ms and then 90 ms gives 9 / 10 =
  // 0.9.
  const double large = run_size(100'000, dir, lines);
  // List cost per row at 100,000 relative to 10,000: at most 1 means no worse than linear.
  lines.push_back({"list growth from 10000 to 100000 rows", (large / small) / 10.0, "at most 1.0"});
  for (const Line& l : lines) std::printf("store %s: ratio %.2f (goal %s)\n", l.name.c_str(), l.ratio, l.goal.c_str());
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, so cleanup cannot turn a
  // finished run into a failure.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
