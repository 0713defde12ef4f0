/*
 * Keeps notifications, sync state, a cached account and a few settings in SQLite, with one
 * connection for writing and one for reading. Local reads and deletes still in flight live in
 * memory as an overlay, which queries lay over the stored rows. A sync page is written in one
 * transaction; then the overlay entries it settles are dropped and the difference is queued until
 * notify hands it to the listeners. write_mutex_ guards the writer; read_mutex_ guards the reader,
 * the overlay and wipe_owed_, and is taken second where both are held. Side readers run the same
 * queries on a connection of their own.
 */
#include "store/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <format>
#include <limits>
#include <unordered_map>
#include <utility>

#include "store/columns.hpp"
#include "store/query.hpp"
#include "store/schema.hpp"

namespace nimbet {

// Early return of the error of a Result-valued expression.
#define STORE_TRY(expr)                                                  \
  do {                                                                   \
    if (auto try_result_ = (expr); !try_result_) {                       \
      return std::unexpected(std::move(try_result_).error());            \
    }                                                                    \
  } while (0)

namespace {

using sqlite::Connection;
using sqlite::plain_error;

constexpr std::string_view select_read_watermark = "SELECT read_watermark FROM sync_meta WHERE id = 0";

// The columns of a notification row, in the order of the statements' column lists. The id and the
// priority are checked first when a row is read.
constexpr std::array notification_table{
    columns::read_first(columns::field<&NotificationRecord::id>("id")),
    columns::field<&NotificationRecord::source_id>("source_id"),
    columns::field<&NotificationRecord::date>("date"),
    columns::field<&NotificationRecord::application>("application"),
    columns::field<&NotificationRecord::event>("event"),
    columns::field<&NotificationRecord::description>("description"),
    columns::field<&NotificationRecord::url>("url"),
    columns::read_first(columns::field<&NotificationRecord::priority>("priority")),
};
// apply_locked binds the whole record and then overwrites ?1 with the op's id, so the id column
// has to stay at the head of the table.
static_assert(notification_table[0].name == "id", "an upsert binds the op's id to ?1");

// The columns of the account row that hold the cached account, in the order of its statements.
constexpr std::array account_table{
    columns::field<&CachedAccount::username>("username"),
    columns::field<&CachedAccount::email>("email"),
    columns::field<&CachedAccount::created_at>("created_at"),
    columns::field<&CachedAccount::locale>("locale"),
    columns::field<&CachedAccount::plan, &PlanInfo::kind>("plan_kind"),
    columns::field<&CachedAccount::plan, &PlanInfo::tier>("plan_tier"),
    columns::field<&CachedAccount::plan, &PlanInfo::name>("plan_name"),
    columns::field<&CachedAccount::plan, &PlanInfo::status_label>("plan_status_label"),
    columns::field<&CachedAccount::plan, &PlanInfo::renews>("plan_renews"),
    columns::field<&CachedAccount::plan, &PlanInfo::access_through>("plan_access_through"),
    columns::field<&CachedAccount::plan, &PlanInfo::store>("plan_store"),
    columns::field<&CachedAccount::plan, &PlanInfo::action_kind>("plan_action_kind"),
    columns::field<&CachedAccount::plan, &PlanInfo::action_label>("plan_action_label"),
};

// "SELECT id, source_id, ... FROM notification", before a query's clauses.
const std::string& select_notification_columns() {
  // Built on first use and then shared; the language makes the initialisation of a local static
  // thread-safe.
  static const std::string text = std::format("SELECT {} FROM notification", columns::names(notification_table));
  return text;
}

const std::string& upsert_notification() {
  // REPLACE removes the row that conflicts and inserts a new one, so a column left out of
  // notification_table would fall back to its default instead of keeping its old value.
  static const std::string text = std::format(
      "INSERT OR REPLACE INTO notification\n                   ({})\n                 VALUES ({})",
      columns::names(notification_table), columns::placeholders(notification_table));
  return text;
}

// The account upsert: the account's columns from ?1 on, then the requested locale and the time of the write.
const std::string& upsert_account() {
  // With the 13 columns of account_table the values take ?1 to ?13 and the locale ?14.
  // save_account works out the same position, so the two must change together.
  static const std::string text = std::format(
      "INSERT INTO account (id, {0}, requested_locale, fetched_at) VALUES (0, {1}, ?{2}, unixepoch()) "
      "ON CONFLICT(id) DO UPDATE SET {3}, requested_locale = excluded.requested_locale, "
      "fetched_at = excluded.fetched_at",
      columns::names(account_table), columns::placeholders(account_table), account_table.size() + 1,
      columns::updates(account_table));
  return text;
}

// The account query; fresh only for an age from 0 to the time to live (?1) and the same requested
// locale (?2): a row stamped while the clock ran ahead is stale.
const std::string& select_account() {
  // With a time to live of 300, a row written 200 seconds ago for the same locale gives fresh = 1,
  // one written 301 seconds ago gives 0, and one stamped 5 seconds in the future has an age of -5
  // and gives 0. The row is returned either way.
  static const std::string text = std::format(
      "SELECT {}, ((unixepoch() - fetched_at) >= 0 AND (unixepoch() - fetched_at) <= ?1 AND requested_locale = ?2) "
      "AS fresh FROM account WHERE id = 0",
      columns::names(account_table));
  return text;
}

std::atomic<std::uint64_t> in_memory_counter{0};

// The stored read watermark; absent when it is NULL (or the row is missing).
Store::Result<std::optional<std::int64_t>> stored_read_watermark(Connection& db) {
  auto s = db.prepare(select_read_watermark);
  if (!s) return std::unexpected(s.error());
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  // A missing row is no error here, unlike in sync_meta_integer.
  if (!*row) return std::optional<std::int64_t>{};
  return (*s)->optional_int64_at(0);
}

// The application and priority of the stored row with this id, if any (its unread bit left unset).
Store::Result<std::optional<RowFacts>> facts_on(Connection& db, std::int64_t id) {
  auto s = db.prepare("SELECT application, priority FROM notification WHERE id = ?1");
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind(1, id));
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<RowFacts>{};
  auto application = (*s)->text_at(0);
  if (!application) return std::unexpected(application.error());
  auto priority = (*s)->text_at(1);
  if (!priority) return std::unexpected(priority.error());
  return std::optional<RowFacts>{RowFacts{.id = id, .application = std::move(*application), .priority = parse_priority(*priority)}};
}

// Whether a write in flight hides the row with this id.
bool hidden_by(const PendingWrites& pending, std::int64_t id) {
  if (pending.pending_deletes.contains(id)) return true;
  // The watermark of a delete-all is inclusive: one at 40 hides ids 12 and 40 but not 41.
  return std::any_of(pending.pending_delete_alls.begin(), pending.pending_delete_alls.end(),
                     [&](const auto& e) { return e.second >= id; });
}

// The first column of the single sync_meta row, which must exist.
Store::Result<std::optional<std::int64_t>> sync_meta_integer(Connection& db, std::string_view sql) {
  auto s = db.prepare(sql);
  if (!s) return std::unexpected(s.error());
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  // The error tells a database without its bookkeeping row apart from a column that is merely
  // NULL, which comes back as an empty optional.
  if (!*row) return std::unexpected(plain_error("the sync_meta row is missing"));
  return (*s)->optional_int64_at(0);
}

// Where each column of a notification row stands in a result.
using NotificationColumns = std::array<int, notification_table.size()>;

// Fills `r` from the current row; every column is read once and checked by type.
std::optional<StoreError> record_from_row(const sqlite::Statement& s, const NotificationColumns& at,
                                          std::optional<std::int64_t> effective_watermark, NotificationRecord& r) {
  if (auto e = columns::read<notification_table>(s, at, r)) return e;
  // The read state is not a column of the row but follows from the watermark: at 50, row 50 is
  // read and row 51 is unread. Without a watermark the row is unread.
  r.read = effective_watermark && r.id <= *effective_watermark;
  return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string reason_of(const StoreError& e) { return to_string(e); }

// Makes the database file at `path` one that only this user may read or write, creating it empty
// when missing, before SQLite opens it: SQLite gives its "-wal" and "-shm" files the database
// file's mode. Companions left from an earlier run are made private too. A link or anything but a
// regular file is left alone, and so is any failure: SQLite's own open reports what is wrong.
void make_private(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;  // not a plain path
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // Only the database file itself, the empty suffix, may be created; SQLite makes the companions
    // when it needs them.
    const int create = *suffix == '\0' ? O_CREAT : 0;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, O_NONBLOCK keeps the open
    // from waiting on a special file, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    const int fd = ::open((path + suffix).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | create, 0600);
    if (fd < 0) continue;
    struct stat st {};
    // The check and the change both go through the open descriptor, so they concern the same file
    // even if the path is replaced meanwhile. The mask includes the set-id and sticky bits: 0644
    // and 04600 are both brought to 0600.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) {
      (void)fchmod(fd, 0600);
    }
    ::close(fd);
  }
}

}  // namespace

// ---- StoreOpenOutcome ----

std::shared_ptr<Store> StoreOpenOutcome::store() const {
  // The requires test hands out the store of each alternative that has such a member and gives
  // null for the others, so callers must be ready for a null pointer.
  return std::visit(
      [](const auto& v) -> std::shared_ptr<Store> {
        if constexpr (requires { v.store; }) {
          return v.store;
        } else {
          return nullptr;
        }
      },
      value);
}

// A Failed outcome gives no reason here; its error stays in the value.
std::optional<std::string> StoreOpenOutcome::reason() const {
  if (auto* w = std::get_if<Wiped>(&value)) return w->reason;
  if (auto* m = std::get_if<InMemory>(&value)) return m->reason;
  return std::nullopt;
}

// ---- opening ----

Store::Store(Token, Connection writer, Connection reader)
    : reader_(std::move(reader)), writer_(std::move(writer)) {}

// The store must be owned by a shared_ptr: subscribe calls weak_from_this and open_side_reader
// calls shared_from_this, and the latter throws without such an owner.
std::shared_ptr<Store> Store::create(Connection writer, Connection reader) {
  return std::make_shared<Store>(Token{}, std::move(writer), std::move(reader));
}

// Falls back in steps: the file as it is, then a new file if the old one is corrupt or no
// database, then a store in memory. Other errors, such as a lock or a missing permission, leave
// the file alone, so its data is still there at the next start. Failed carries the error of the
// in-memory attempt.
StoreOpenOutcome Store::open(const std::string& path) {
  auto first = open_file(path);
  if (first) return {StoreOpenOutcome::Opened{std::move(*first)}};
  StoreError cause = std::move(first).error();
  const auto primary = cause.primary_code();
  if (primary == 11 || primary == 26) {  // SQLITE_CORRUPT, SQLITE_NOTADB
    // The companions have to go with the database, or SQLite could apply an old log or journal to
    // the new file.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      (void)std::remove((path + suffix).c_str());
    }
    auto second = open_file(path);
    if (second) return {StoreOpenOutcome::Wiped{reason_of(cause), std::move(*second)}};
    // From here on the reason given is why the new file could not be opened, no longer the
    // corruption of the old one.
    cause = std::move(second).error();
  }
  auto memory = open_in_memory();
  if (memory) return {StoreOpenOutcome::InMemory{reason_of(cause), std::move(*memory)}};
  return {StoreOpenOutcome::Failed{std::move(memory).error()}};
}

Store::Result<std::shared_ptr<Store>> Store::open_file(const std::string& path) {
  // Has to come before SQLite opens the file, also because closing any descriptor of a file drops
  // the POSIX locks that the process holds on it.
  make_private(path);
  auto writer = Connection::open(path, writer_open_flags);
  if (!writer) return std::unexpected(writer.error());
  auto mode = writer->query_text("PRAGMA journal_mode = WAL");
  if (!mode) return std::unexpected(mode.error());
  if (!equals_ignoring_ascii_case(*mode, "wal")) {
    return std::unexpected(plain_error(std::format("WAL not available (journal_mode is '{}')", *mode)));
  }
  // Under WAL, NORMAL syncs at checkpoints and not at each commit. A power cut can undo the last
  // commits but leaves the database consistent, and a sync page that is lost takes its cursor with
  // it.
  STORE_TRY(writer->run("PRAGMA synchronous = NORMAL"));
  writer->busy_timeout(busy_timeout_ms);
  // The schema is brought up to date through the writer before the reader opens, so the reader
  // finds the tables in place.
  STORE_TRY(migrate(*writer));
  auto reader = open_reader(path);
  if (!reader) return std::unexpected(reader.error());
  auto store = create(std::move(*writer), std::move(*reader));
  // Stays empty for a store in memory, which is how open_side_reader tells the two kinds apart.
  store->path_ = path;
  return store;
}

Store::Result<std::shared_ptr<Store>> Store::open_in_memory() {
  const std::uint64_t n = in_memory_counter.fetch_add(1, std::memory_order_relaxed);
  // The writer and the reader see one database only because they open the same name with a shared
  // cache; it vanishes when its last connection closes. The counter keeps stores apart: the first
  // is nimbet-store-mem-0, the next nimbet-store-mem-1.
  const std::string uri = std::format("file:nimbet-store-mem-{}?mode=memory&cache=shared", n);
  auto writer = Connection::open(uri, writer_open_flags);
  if (!writer) return std::unexpected(writer.error());
  STORE_TRY(migrate(*writer));
  auto reader = open_reader(uri);
  if (!reader) return std::unexpected(reader.error());
  return create(std::move(*writer), std::move(*reader));
}

// ---- sync pages ----

Store::Result<void> Store::apply_locked(const std::vector<StoreOp>& ops, std::string_view cursor,
                                        const StoreSyncMeta& meta, std::int64_t& changes,
                                        std::vector<std::int64_t>& deleted, std::vector<RowEdit>& edits,
                                        bool& pruned) {
  // The caller holds write_mutex_. An early return leaves the transaction open and the caller's
  // rollback_if_open ends it, so a page is stored whole, cursor included, or not at all.
  STORE_TRY(writer_.run("BEGIN DEFERRED"));
  for (const StoreOp& op : ops) {
    // Ops on other entities are passed over, yet the page's cursor still moves past them.
    if (op.entity != "notification") continue;
    if (op.op == "delete" || (op.op == "upsert" && op.notification)) {
      // The facts must be read before the row is replaced or deleted. Each op records its own
      // step: if a page inserts a new id 7 and then deletes it, the first edit has only an after
      // and the second only a before.
      auto before = facts_on(writer_, op.id);
      if (!before) return std::unexpected(before.error());
      RowEdit edit{.id = op.id, .before = std::move(*before), .after = std::nullopt};
      if (op.op == "upsert") edit.after = RowFacts{
            .id = op.id, .application = op.notification->application, .priority = op.notification->priority};
      // Deleting an id that was not stored has neither side and leaves no edit.
      if (edit.before || edit.after) edits.push_back(std::move(edit));
    }
    if (op.op == "delete") {
      auto s = writer_.prepare("DELETE FROM notification WHERE id = ?1");
      if (!s) return std::unexpected(s.error());
      STORE_TRY((*s)->bind(1, op.id));
      STORE_TRY((*s)->run());
      changes += writer_.changes();
      // Noted even when no row was there to delete, because the page confirms the delete and
      // thereby ends a pending delete of the same id.
      deleted.push_back(op.id);
    } else if (op.op == "upsert" && op.notification) {
      const NotificationRecord& n = *op.notification;
      auto s = writer_.prepare(upsert_notification());
      if (!s) return std::unexpected(s.error());
      STORE_TRY(columns::bind<notification_table>(**s, n));
      STORE_TRY((*s)->bind(1, op.id));  // the row is stored under the op's id
      STORE_TRY((*s)->run());
      changes += writer_.changes();
    }
  }
  // The prunes run after the ops, so a row that the same page has just upserted can be removed
  // again. This limit is inclusive and min_id below is not: a delete watermark of 40 removes row
  // 40, a min_id of 40 keeps it.
  if (meta.delete_watermark) {
    auto s = writer_.prepare("DELETE FROM notification WHERE id <= ?1");
    if (!s) return std::unexpected(s.error());
    STORE_TRY((*s)->bind(1, *meta.delete_watermark));
    STORE_TRY((*s)->run());
    changes += writer_.changes();
    // Pruned rows are not listed one by one; the flag makes the caller mark the whole list as
    // changed.
    pruned = pruned || writer_.changes() > 0;
  }
  if (meta.min_id) {
    auto s = writer_.prepare("DELETE FROM notification WHERE id < ?1");
    if (!s) return std::unexpected(s.error());
    STORE_TRY((*s)->bind(1, *meta.min_id));
    STORE_TRY((*s)->run());
    changes += writer_.changes();
    pruned = pruned || writer_.changes() > 0;
  }
  if (meta.read_watermark) {
    // The stored watermark never goes down: NULL with 30 becomes 30, and a later 20 leaves it at
    // 30. SQLite's two-argument MAX gives NULL if either side is NULL, hence the COALESCE.
    auto s = writer_.prepare(
        "UPDATE sync_meta SET read_watermark = MAX(COALESCE(read_watermark, ?1), ?1) WHERE id = 0");
    if (!s) return std::unexpected(s.error());
    STORE_TRY((*s)->bind(1, *meta.read_watermark));
    STORE_TRY((*s)->run());
  }
  {
    // Committed together with the rows it stands for. Stored on its own, it could run ahead of
    // them after a crash, and the next sync would skip the difference.
    auto s = writer_.prepare("UPDATE sync_meta SET cursor = ?1 WHERE id = 0");
    if (!s) return std::unexpected(s.error());
    STORE_TRY((*s)->bind(1, cursor));
    STORE_TRY((*s)->run());
  }
  return writer_.run("COMMIT");
}

// Listeners are told after the quiet variant has released its mutexes, so they can query the
// store. After an error, or when neither rows nor watermark changed, the recorded change waits for
// the next notify.
Store::Result<void> Store::apply_sync_page(const std::vector<StoreOp>& ops, std::string_view cursor,
                                           const StoreSyncMeta& meta) {
  auto tell = apply_sync_page_quiet(ops, cursor, meta);
  if (!tell) return std::unexpected(tell.error());
  if (*tell) notify();
  return {};
}

// Works in three stages: copy the overlay under read_mutex_, write the page without that mutex,
// then take it again to settle the overlay and work out what became visible or vanished. When the
// result is true the caller owes a notify.
Store::Result<bool> Store::apply_sync_page_quiet(const std::vector<StoreOp>& ops, std::string_view cursor,
                                                 const StoreSyncMeta& meta) {
  bool tell = false;
  StoreChange change;
  std::lock_guard write(write_mutex_);
  begin_change();
  // A lambda, so that its early returns still reach the code below that clears writing_ and calls
  // end_change. A begin without its end would leave settled_changes without an answer from then
  // on.
  auto body = [&]() -> Result<void> {
    bool owed = false;
    PendingWrites overlay_before;
    std::uint64_t overlay_seen = 0;
    {
      // The copy lets queries and new pending writes go on during the disk work. overlay_seen
      // shows afterwards whether the overlay was altered meanwhile, and writing_ makes a single
      // pending delete report a whole change.
      std::lock_guard read(read_mutex_);
      owed = wipe_owed_;
      overlay_before = pending_;
      overlay_seen = overlay_changes_;
      writing_ = true;
    }
    // A reset whose wipe failed: the old account's rows must go before anything new is written.
    if (owed) {
      change.whole = true;
      STORE_TRY(wipe_locked());
    }

    // Read after any owed wipe, so that the old account's watermark does not enter the comparison.
    auto old_watermark = stored_read_watermark(writer_);
    if (!old_watermark) return std::unexpected(old_watermark.error());

    std::int64_t changes = 0;
    std::vector<std::int64_t> deleted;
    std::vector<RowEdit> edits;
    bool pruned = false;
    if (auto r = apply_locked(ops, cursor, meta, changes, deleted, edits, pruned); !r) {
      writer_.rollback_if_open();
      return std::unexpected(r.error());
    }

    std::optional<std::int64_t> new_watermark = *old_watermark;
    if (meta.read_watermark) {
      // Works out what the UPDATE in apply_locked has stored: an old 30 with a page's 20 stays 30,
      // and no old value with 20 gives 20.
      new_watermark = *old_watermark ? std::max(**old_watermark, *meta.read_watermark) : *meta.read_watermark;
    }

    {
      // The overlay is trimmed only after the commit. Dropped earlier, an entry would let its
      // hidden rows show again until the page was stored, or for good if the page failed.
      std::lock_guard read(read_mutex_);
      if (new_watermark) {
        // A pending read has done its work once the stored watermark reaches it: at 50, entries
        // for 45 and 50 go and one for 60 stays.
        std::erase_if(pending_.pending_reads, [&](const auto& e) { return e.second <= *new_watermark; });
      }
      // Whether the page's prunes reach this id, with the same limits as the two DELETE
      // statements.
      auto covered = [&](std::int64_t id) {
        return (meta.delete_watermark && id <= *meta.delete_watermark) || (meta.min_id && id < *meta.min_id);
      };
      // A delete-all at 40 is settled by a delete watermark of 40 or a min_id of 41, but not by a
      // min_id of 40, which leaves row 40 in place.
      std::erase_if(pending_.pending_delete_alls, [&](const auto& e) { return covered(e.second); });
      std::erase_if(pending_.pending_deletes, [&](std::int64_t id) {
        return covered(id) || std::find(deleted.begin(), deleted.end(), id) != deleted.end();
      });
      // What the page did to the visible rows, under the overlay before it and after it.
      const auto read_before = effective_read_watermark(*old_watermark, overlay_before);
      const auto read_after = effective_read_watermark(new_watermark, pending_);
      // The old facts are judged under the old overlay and the new ones under the trimmed overlay.
      // An upsert of a row that was and stays visible therefore appears in both lists, once with
      // its old facts and once with its new ones.
      for (RowEdit& e : edits) {
        // While a wipe was owed the queries showed no rows, so nothing visible can have gone.
        if (e.before && !owed && !hidden_by(overlay_before, e.id)) {
          e.before->unread = !(read_before && e.id <= *read_before);
          change.gone.push_back(std::move(*e.before));
        }
        if (e.after && !hidden_by(pending_, e.id)) {
          e.after->unread = !(read_after && e.id <= *read_after);
          change.came.push_back(std::move(*e.after));
        }
      }
      change.watermark_moved = read_before != read_after;
      // The two lists describe the change in full only if nothing was pruned and the overlay was
      // not altered while the page was written; otherwise the change is marked whole.
      change.whole = change.whole || pruned || overlay_changes_ != overlay_seen;
    }
    // A page that only moves the cursor gives false. Replacing a row by an identical one still
    // counts as a change, since SQLite counts the insert.
    tell = changes > 0 || *old_watermark != new_watermark;
    return {};
  };
  auto done = body();
  {
    std::lock_guard read(read_mutex_);
    writing_ = false;
  }
  // A page that failed was rolled back, but a wipe before it may have gone through.
  if (!done) change.whole = true;
  end_change(std::move(change));
  if (!done) return std::unexpected(std::move(done).error());
  return tell;
}

// Needs write_mutex_ held and read_mutex_ free, because it takes the second one itself to clear
// the debt. The cursor and the watermark go in the same transaction as the rows, so no cursor can
// remain for rows that are gone. The account and the settings are not touched.
Store::Result<void> Store::wipe_locked() {
  auto body = [&]() -> Result<void> {
    STORE_TRY(writer_.run("BEGIN DEFERRED"));
    STORE_TRY(writer_.run("DELETE FROM notification"));
    STORE_TRY(writer_.run("UPDATE sync_meta SET cursor = NULL, read_watermark = NULL WHERE id = 0"));
    return writer_.run("COMMIT");
  };
  if (auto r = body(); !r) {
    writer_.rollback_if_open();
    return r;
  }
  std::lock_guard read(read_mutex_);
  wipe_owed_ = false;
  return {};
}

Store::Result<void> Store::wipe() {
  std::lock_guard write(write_mutex_);
  begin_change();
  auto wiped = wipe_locked();
  // Recorded as a whole change even if the wipe failed; the cost is a reload that finds the same
  // rows.
  end_change(StoreChange{.whole = true});
  return wiped;
}

// Pending writes stay in the overlay, unlike in reset, and a failed wipe is not marked as owed:
// the old rows go on being shown and the listeners are not told.
Store::Result<void> Store::reset_sync() {
  STORE_TRY(wipe());
  notify();
  return {};
}

// Notifies after a failed wipe too, because by then the overlay is empty and the old rows are
// hidden by wipe_owed_.
Store::Result<void> Store::reset() {
  auto wiped = reset_quiet();
  notify();
  return wiped;
}

// The change is only queued here, so the caller owes a notify. The overlay is cleared whether or
// not the wipe succeeds.
Store::Result<void> Store::reset_quiet() {
  Result<void> wiped;
  {
    std::lock_guard write(write_mutex_);
    begin_change();
    wiped = wipe_locked();
    {
      // Held together with the write side, so no page can slip in between a failed wipe and the mark.
      std::lock_guard read(read_mutex_);
      // next_seq keeps counting, so a late remove call with a number from before the reset cannot
      // hit a newer entry.
      pending_.pending_reads.clear();
      pending_.pending_delete_alls.clear();
      pending_.pending_deletes.clear();
      // From now on the row queries answer as if the store were empty, and the next sync page
      // repeats the wipe before it writes.
      if (!wiped) wipe_owed_ = true;
    }
    end_change(StoreChange{.whole = true});
  }
  return wiped;
}

Store::Result<std::optional<std::string>> Store::cursor() {
  std::lock_guard read(read_mutex_);
  // Without a cursor the next sync begins afresh and does not go on from the old account's
  // position.
  if (wipe_owed_) return std::optional<std::string>{};
  auto s = reader_.prepare("SELECT cursor FROM sync_meta WHERE id = 0");
  if (!s) return std::unexpected(s.error());
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(plain_error("the sync_meta row is missing"));
  return (*s)->optional_text_at(0);
}

Store::Result<std::optional<std::int64_t>> Store::max_id() {
  std::lock_guard read(read_mutex_);
  if (wipe_owed_) return std::optional<std::int64_t>{};
  // Looks at the stored rows without the overlay, so an id hidden by a pending delete still
  // counts. On an empty table max() gives one row holding NULL, which comes back as an empty
  // optional.
  auto s = reader_.prepare("SELECT max(id) FROM notification");
  if (!s) return std::unexpected(s.error());
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return (*s)->optional_int64_at(0);
}

// ---- writes in flight ----

std::uint64_t Store::add_pending_read(std::int64_t watermark) {
  std::uint64_t seq;
  // Announced before the overlay is touched and ended after it, so settled_changes cannot vouch
  // for a state in between.
  begin_change();
  {
    std::lock_guard read(read_mutex_);
    // The number is the caller's handle for the matching remove call. Reads and delete-alls draw
    // on the same counter, and several entries can have the same watermark.
    seq = pending_.next_seq++;
    pending_.pending_reads.emplace(seq, watermark);
    // Tells a sync page being written that its copy of the overlay is out of date.
    ++overlay_changes_;
  }
  // Set without checking that the effective watermark really moved: a pending read at 20 under a
  // stored 30 marks no further row as read.
  end_change(StoreChange{.watermark_moved = true});
  notify();
  return seq;
}

std::uint64_t Store::add_pending_delete_all(std::int64_t watermark) {
  std::uint64_t seq;
  begin_change();
  {
    std::lock_guard read(read_mutex_);
    seq = pending_.next_seq++;
    pending_.pending_delete_alls.emplace(seq, watermark);
    ++overlay_changes_;
  }
  // Such a watermark can hide any number of rows, so the change names none of them and is marked
  // whole.
  end_change(StoreChange{.whole = true});
  notify();
  return seq;
}

// A sync page or a reset may have dropped the entry already. The erase then finds nothing, and the
// change is recorded all the same.
void Store::remove_pending_read(std::uint64_t seq) {
  begin_change();
  {
    std::lock_guard read(read_mutex_);
    pending_.pending_reads.erase(seq);
    ++overlay_changes_;
  }
  end_change(StoreChange{.watermark_moved = true});
  notify();
}

// The rows show again only as far as they are still stored and no other pending entry hides them.
void Store::remove_pending_delete_all(std::uint64_t seq) {
  begin_change();
  {
    std::lock_guard read(read_mutex_);
    pending_.pending_delete_alls.erase(seq);
    ++overlay_changes_;
  }
  end_change(StoreChange{.whole = true});
  notify();
}

// A single delete in flight hides one row, and its end shows it again: the row's facts as it goes or
// comes. While a sync page is being written the stored row may change under it: then whole.
void Store::add_pending_delete(std::int64_t id) {
  StoreChange change;
  begin_change();
  {
    std::lock_guard read(read_mutex_);
    // Looked up before the id goes into the overlay, while the row still counts as visible. A row
    // that is already hidden is not reported as gone a second time.
    if (!wipe_owed_ && !hidden_by(pending_, id)) {
      auto facts = facts_locked(id);
      if (!facts) {
        // The method has no way to return an error, so a failed lookup widens the change instead.
        change.whole = true;
      } else if (*facts) {
        change.gone.push_back(std::move(**facts));
      }
    }
    pending_.pending_deletes.insert(id);
    ++overlay_changes_;
    change.whole = change.whole || writing_;
  }
  end_change(std::move(change));
  notify();
}

void Store::remove_pending_delete(std::int64_t id) {
  StoreChange change;
  begin_change();
  {
    std::lock_guard read(read_mutex_);
    const bool was_hidden = pending_.pending_deletes.erase(id) > 0;
    // Tested after the erase: the row comes back only if its own entry was there and nothing else
    // hides it. Id 12 under a delete-all at 40 stays hidden, and nothing is reported.
    if (was_hidden && !wipe_owed_ && !hidden_by(pending_, id)) {
      auto facts = facts_locked(id);
      if (!facts) {
        change.whole = true;
      } else if (*facts) {
        change.came.push_back(std::move(**facts));
      }
    }
    ++overlay_changes_;
    change.whole = change.whole || writing_;
  }
  end_change(std::move(change));
  notify();
}

// read_mutex_ must be held, since both the reader and the overlay are used. The unread flag is set
// here because facts_on knows nothing of the watermark; a row that is not stored is passed on as
// an empty optional.
Store::Result<std::optional<RowFacts>> Store::facts_locked(std::int64_t id) {
  auto facts = facts_on(reader_, id);
  if (!facts || !*facts) return facts;
  auto watermark = effective_watermark_locked();
  if (!watermark) return std::unexpected(watermark.error());
  (*facts)->unread = !(*watermark && id <= **watermark);
  return facts;
}

// begun_ rises before a change touches anything and done_ once it is queued, so the two differ
// while a change is under way.
void Store::begin_change() { begun_.fetch_add(1); }

// Numbers follow the order in which changes end, not the order in which they begin. With done_ at
// 4 the next change runs from 4 to 5. done_ is stored last, so a number it shows belongs to a
// change that has been queued.
void Store::end_change(StoreChange change) {
  std::lock_guard lock(owed_mutex_);
  const std::uint64_t number = done_.load() + 1;
  change.from = number - 1;
  change.to = number;
  owed_.append(std::move(change));
  done_.store(number);
}

std::optional<std::uint64_t> Store::settled_changes() const {
  // Must be read before begun_. Read the other way round, a begun count of 5 could be matched by a
  // done count that reached 5 only after a sixth change had started.
  const std::uint64_t done = done_.load();
  if (begun_.load() != done) return std::nullopt;
  return done;
}

std::shared_ptr<Subscription> Store::subscribe(std::shared_ptr<Listener> listener) {
  return listeners_.subscribe(weak_from_this(), std::move(listener));
}

std::shared_ptr<Subscription> Store::subscribe_changes(std::shared_ptr<StoreChangeListener> listener) {
  return change_listeners_.subscribe(weak_from_this(), std::move(listener));
}

// Callers must hold none of the store's mutexes, because the listeners run here and may query the
// store. Everything queued since the last call goes out as one change; listeners are called even
// if nothing was queued.
void Store::notify() {
  StoreChange change;
  {
    std::lock_guard lock(owed_mutex_);
    change = std::exchange(owed_, StoreChange{});
    // The empty change starts where the last one ended: after one from 3 to 6, the next is counted
    // from 6.
    owed_.from = owed_.to = change.to;
  }
  change_listeners_.notify([&](StoreChangeListener& l) { l.changed(change); });
  listeners_.notify_changed();
}

// ---- queries ----

// The queries on a connection under an overlay, shared by the store's own read side and by side
// readers.
namespace {

Store::Result<std::optional<std::int64_t>> effective_watermark_on(Connection& db, const PendingWrites& pending) {
  auto stored = stored_read_watermark(db);
  if (!stored) return std::unexpected(stored.error());
  return effective_read_watermark(*stored, pending);
}

// The smallest stored date (milliseconds) whose point in time is at or after `t`.
std::int64_t first_millis_from(TimePoint t) {
  // The conversion may round, so this is a first guess, and the loops move it to the exact border.
  // With t at 1000.5 ms the answer is 1001, because a date stored as 1000 lies before t. The limit
  // checks keep the steps from overflowing.
  std::int64_t m = time_to_millis(t);
  while (m < std::numeric_limits<std::int64_t>::max() && millis_to_time(m) < t) ++m;
  while (m > std::numeric_limits<std::int64_t>::min() && millis_to_time(m - 1) >= t) --m;
  return m;
}

// The listing's clauses: the overlay's, then the filter's.
Store::Result<std::pair<Clauses, std::optional<std::int64_t>>> listing_on(Connection& db, const PendingWrites& pending,
                                                                          const InboxFilter& filter) {
  auto watermark = effective_watermark_on(db, pending);
  if (!watermark) return std::unexpected(watermark.error());
  // The ? placeholders are filled by position, so texts and parameters have to be appended in the
  // same order.
  Clauses clauses = overlay_filter(pending);
  clauses.append(build_filter(filter, *watermark));
  // The watermark is returned as well, so that the rows are marked read or unread by the same
  // value that the filter used.
  return std::pair{std::move(clauses), *watermark};
}

// Reads every row of a prepared statement into `out`.
std::optional<StoreError> read_records(sqlite::Statement& s, std::optional<std::int64_t> watermark,
                                       std::vector<NotificationRecord>& out) {
  const NotificationColumns columns = columns::places<notification_table>(s);
  for (;;) {
    auto row = s.step();
    if (!row) return row.error();
    if (!*row) return std::nullopt;
    // The record is filled in place at the end of the vector. On an error it may be left half
    // filled, and the callers then return the error and drop the vector.
    if (auto e = record_from_row(s, columns, watermark, out.emplace_back())) return e;
  }
}

Store::Result<std::vector<NotificationRecord>> list_on(Connection& db, const PendingWrites& pending,
                                                       const InboxFilter& filter) {
  auto listing = listing_on(db, pending, filter);
  if (!listing) return std::unexpected(listing.error());
  const auto& [clauses, watermark] = *listing;
  auto s = db.prepare(std::format("{} {} ORDER BY id DESC", select_notification_columns(), clauses.where()));
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind_all(clauses.params));
  std::vector<NotificationRecord> out;
  if (auto e = read_records(**s, watermark, out)) return std::unexpected(std::move(*e));
  return out;
}

// With `among`, only those of its ids that the filter lists.
Store::Result<SectionedIds> list_ids_on(Connection& db, const PendingWrites& pending, const InboxFilter& filter,
                                        const std::optional<DayStarts>& day_starts,
                                        std::optional<std::span<const std::int64_t>> among = std::nullopt) {
  auto listing = listing_on(db, pending, filter);
  if (!listing) return std::unexpected(listing.error());
  auto& [clauses, watermark] = *listing;
  // The ids travel as a single JSON text, so the statement needs one parameter however many there
  // are and stays clear of SQLite's limit on parameters.
  if (among) clauses.add("id IN (SELECT value FROM json_each(?))", {json_ids(*among)});
  // The section of each row comes with its id: 0 for the newest day, 2 for the oldest rows.
  std::string section = "2";
  if (day_starts) {
    // With day starts of 2000 and 1000, a date of 2500 gives 0, one of 1000 gives 1 and one of 999
    // gives 2.
    section = "CASE WHEN date >= ? THEN 0 WHEN date >= ? THEN 1 ELSE 2 END";
    // These two placeholders stand in the SELECT list, ahead of those in the WHERE clause, so
    // their values must come first.
    clauses.params.insert(clauses.params.begin(),
                          {first_millis_from(day_starts->first), first_millis_from(day_starts->second)});
  }
  auto s = db.prepare(std::format("SELECT id, {} FROM notification {} ORDER BY id DESC", section, clauses.where()));
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind_all(clauses.params));
  std::array<std::vector<std::int64_t>, 3> by_section;
  SectionedIds out;
  out.read_watermark = watermark;
  for (;;) {
    auto row = (*s)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = (*s)->int64_at(0);
    if (!id) return std::unexpected(id.error());
    auto index = (*s)->int64_at(1);
    if (!index) return std::unexpected(index.error());
    // The SQL yields only 0 to 2; the clamp keeps the array index in range whatever is read.
    by_section[static_cast<std::size_t>(std::clamp<std::int64_t>(*index, 0, 2))].push_back(*id);
    if (!(watermark && *id <= *watermark)) ++out.unread;
  }
  // The sections are joined one after the other, each by descending id. Ids 9, 8, 7 in sections 1,
  // 0, 1 give the list 8, 9, 7 and the sizes 1, 2, 0.
  out.ids = std::move(by_section[0]);
  for (std::size_t i = 0; i < by_section.size(); ++i) {
    // Section 0 was moved into out.ids, so its size is taken there, before the other sections are
    // appended.
    out.sizes[i] = i == 0 ? out.ids.size() : by_section[i].size();
    if (i > 0) out.ids.insert(out.ids.end(), by_section[i].begin(), by_section[i].end());
    by_section[i] = {};
  }
  return out;
}

// Gives the first rows in the same order as list_ids_on, by section and then by descending id, so
// its conditions must match the CASE expression there.
Store::Result<std::vector<NotificationRecord>> list_head_on(Connection& db, const PendingWrites& pending,
                                                            const InboxFilter& filter,
                                                            const std::optional<DayStarts>& day_starts,
                                                            std::size_t limit) {
  auto listing = listing_on(db, pending, filter);
  if (!listing) return std::unexpected(listing.error());
  const auto& [clauses, watermark] = *listing;
  // One query per day section, each stopping at the rows still wanted.
  std::vector<Clauses> sections(1);
  // Without day starts the single empty section adds no condition, and one query does the work.
  if (day_starts) {
    const std::int64_t today = first_millis_from(day_starts->first);
    const std::int64_t yesterday = first_millis_from(day_starts->second);
    sections.resize(3);
    sections[0].add("date >= ?", {today});
    sections[1].add("date < ?", {today});
    sections[1].add("date >= ?", {yesterday});
    // Both bounds are needed to match the CASE even if the second day start were the later one: a
    // row from today on belongs to section 0 and must not appear here again.
    sections[2].add("date < ?", {today});
    sections[2].add("date < ?", {yesterday});
  }
  std::vector<NotificationRecord> out;
  for (Clauses& section : sections) {
    // A limit of 0 ends here before any listing query is run.
    if (out.size() >= limit) break;
    Clauses all = clauses;
    all.append(std::move(section));
    // The limit is the last placeholder in the text. With a limit of 50 and 30 rows found so far,
    // this section may add 20.
    all.params.emplace_back(static_cast<std::int64_t>(limit - out.size()));
    auto s = db.prepare(std::format("{} {} ORDER BY id DESC LIMIT ?", select_notification_columns(), all.where()));
    if (!s) return std::unexpected(s.error());
    STORE_TRY((*s)->bind_all(all.params));
    if (auto e = read_records(**s, watermark, out)) return std::unexpected(std::move(*e));
  }
  return out;
}

// Ids that are hidden or not stored are left out, so the result can be shorter than the request. A
// repeated id comes back once, at its first place: asking for 5, 9, 5 gives 5, 9.
Store::Result<std::vector<NotificationRecord>> rows_on(Connection& db, const PendingWrites& pending,
                                                       std::span<const std::int64_t> ids) {
  std::vector<NotificationRecord> found;
  if (ids.empty()) return found;
  auto watermark = effective_watermark_on(db, pending);
  if (!watermark) return std::unexpected(watermark.error());
  Clauses clauses = overlay_filter(pending);
  clauses.add("id IN (SELECT value FROM json_each(?))", {json_ids(ids)});
  auto s = db.prepare(std::format("{} {}", select_notification_columns(), clauses.where()));
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind_all(clauses.params));
  if (auto e = read_records(**s, *watermark, found)) return std::unexpected(std::move(*e));
  // Back into the order asked for.
  std::unordered_map<std::int64_t, std::size_t> at;
  at.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) at.emplace(found[i].id, i);
  std::vector<NotificationRecord> out;
  out.reserve(found.size());
  for (std::int64_t id : ids) {
    auto it = at.find(id);
    if (it == at.end()) continue;
    out.push_back(std::move(found[it->second]));
    // The record has been moved out, so the entry must go, or a repeated id would return an
    // emptied record.
    at.erase(it);
  }
  return out;
}

Store::Result<std::int64_t> count_on(Connection& db, const PendingWrites& pending, bool unread_only,
                                     std::optional<std::int64_t> effective_watermark) {
  Clauses clauses = overlay_filter(pending);
  // Without a watermark the visible rows are all unread, so no condition is needed.
  if (unread_only && effective_watermark) clauses.add("id > ?", {*effective_watermark});
  auto s = db.prepare(std::format("SELECT count(*) FROM notification {}", clauses.where()));
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind_all(clauses.params));
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(plain_error("no row from count(*)"));
  return (*s)->int64_at(0);
}

Store::Result<StoreFacets> facets_on(Connection& db, const PendingWrites& pending) {
  StoreFacets out;
  auto watermark = effective_watermark_on(db, pending);
  if (!watermark) return std::unexpected(watermark.error());
  auto total = count_on(db, pending, false, *watermark);
  if (!total) return std::unexpected(total.error());
  auto unread = count_on(db, pending, true, *watermark);
  if (!unread) return std::unexpected(unread.error());
  out.total = *total;
  out.unread = *unread;

  const Clauses overlay = overlay_filter(pending);
  {
    // The name settles ties between equal counts, so the order does not vary from call to call.
    auto s = db.prepare(std::format(
        "SELECT application, count(*) FROM notification {} GROUP BY application ORDER BY count(*) DESC, "
        "application ASC",
        overlay.where()));
    if (!s) return std::unexpected(s.error());
    STORE_TRY((*s)->bind_all(overlay.params));
    for (;;) {
      auto row = (*s)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto name = (*s)->text_at(0);
      if (!name) return std::unexpected(name.error());
      auto n = (*s)->int64_at(1);
      if (!n) return std::unexpected(n.error());
      out.applications.emplace_back(std::move(*name), *n);
    }
  }
  {
    auto s = db.prepare(
        std::format("SELECT priority, count(*) FROM notification {} GROUP BY priority", overlay.where()));
    if (!s) return std::unexpected(s.error());
    STORE_TRY((*s)->bind_all(overlay.params));
    // Texts that are not wire texts read as normal and count towards the one normal entry.
    std::array<std::optional<std::int64_t>, 5> by_priority{};
    for (;;) {
      auto row = (*s)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto text = (*s)->text_at(0);
      if (!text) return std::unexpected(text.error());
      auto n = (*s)->int64_at(1);
      if (!n) return std::unexpected(n.error());
      // The enum's value serves as the index, so Priority has to stay within 0 to 4 or the array
      // must grow with it.
      auto& slot = by_priority[static_cast<std::size_t>(parse_priority(*text))];
      // Several stored texts can share a slot, so their counts are added: 3 rows under one text
      // and 2 under another that parses the same give 5.
      slot = slot.value_or(0) + *n;
    }
    // Goes from the highest enum value down. The test comes before the decrement, so index 0 is
    // still visited and the unsigned counter does not wrap inside the loop. Priorities without
    // rows are left out.
    for (std::size_t i = by_priority.size(); i-- > 0;) {
      if (by_priority[i]) out.priorities.emplace_back(static_cast<Priority>(i), *by_priority[i]);
    }
  }
  return out;
}

}  // namespace

// read_mutex_ must be held by the caller.
Store::Result<std::optional<std::int64_t>> Store::effective_watermark_locked() {
  return effective_watermark_on(reader_, pending_);
}

Store::Result<std::vector<NotificationRecord>> Store::list(const InboxFilter& filter) {
  std::lock_guard read(read_mutex_);
  // While a wipe is owed the stored rows belong to the old account, so the answer is an empty list
  // and not an error. The other row queries do the same.
  if (wipe_owed_) return std::vector<NotificationRecord>{};
  return list_on(reader_, pending_, filter);
}

Store::Result<SectionedIds> Store::list_ids(const InboxFilter& filter, const std::optional<DayStarts>& day_starts) {
  std::lock_guard read(read_mutex_);
  if (wipe_owed_) return SectionedIds{};
  return list_ids_on(reader_, pending_, filter, day_starts);
}

Store::Result<SectionedIds> Store::list_ids_among(const InboxFilter& filter,
                                                  const std::optional<DayStarts>& day_starts,
                                                  std::span<const std::int64_t> among) {
  std::lock_guard read(read_mutex_);
  if (wipe_owed_) return SectionedIds{};
  // The sizes and the unread count then cover the given ids only, not the whole listing.
  return list_ids_on(reader_, pending_, filter, day_starts, among);
}

Store::Result<std::vector<NotificationRecord>> Store::list_head(const InboxFilter& filter,
                                                                const std::optional<DayStarts>& day_starts,
                                                                std::size_t limit) {
  std::lock_guard read(read_mutex_);
  if (wipe_owed_) return std::vector<NotificationRecord>{};
  return list_head_on(reader_, pending_, filter, day_starts, limit);
}

Store::Result<std::vector<NotificationRecord>> Store::rows(std::span<const std::int64_t> ids) {
  std::lock_guard read(read_mutex_);
  if (wipe_owed_) return std::vector<NotificationRecord>{};
  return rows_on(reader_, pending_, ids);
}

// For callers that hold read_mutex_ and have already checked wipe_owed_, as unread_count does.
Store::Result<std::int64_t> Store::count(bool unread_only, std::optional<std::int64_t> effective_watermark) {
  return count_on(reader_, pending_, unread_only, effective_watermark);
}

Store::Result<std::int64_t> Store::unread_count() {
  std::lock_guard read(read_mutex_);
  if (wipe_owed_) return 0;
  auto watermark = effective_watermark_locked();
  if (!watermark) return std::unexpected(watermark.error());
  return count(true, *watermark);
}

Store::Result<StoreFacets> Store::facets() {
  std::lock_guard read(read_mutex_);
  if (wipe_owed_) return StoreFacets{};
  return facets_on(reader_, pending_);
}

// A store in memory gives no side reader, so the caller needs another way to query it. A reader
// that is returned holds a shared pointer and keeps the store alive.
Store::Result<std::optional<StoreReader>> Store::open_side_reader() {
  if (path_.empty()) return std::optional<StoreReader>{};
  auto connection = open_reader(path_);
  if (!connection) return std::unexpected(connection.error());
  return std::optional<StoreReader>(StoreReader(shared_from_this(), std::move(*connection)));
}

// ---- side readers ----

StoreReader::StoreReader(std::shared_ptr<Store> store, sqlite::Connection connection)
    : store_(std::move(store)), connection_(std::move(connection)) {}

// The overlay is copied and the store's mutex released before the query runs, so a slow query here
// does not hold up the store. An empty result means that a wipe is owed, and the callers then
// answer as if there were no rows.
std::optional<PendingWrites> StoreReader::pending_writes() {
  std::lock_guard read(store_->read_mutex_);
  if (store_->wipe_owed_) return std::nullopt;
  return store_->pending_;
}

Store::Result<std::vector<NotificationRecord>> StoreReader::list(const InboxFilter& filter) {
  auto pending = pending_writes();
  if (!pending) return std::vector<NotificationRecord>{};
  return list_on(connection_, *pending, filter);
}

Store::Result<SectionedIds> StoreReader::list_ids(const InboxFilter& filter,
                                                 const std::optional<DayStarts>& day_starts) {
  auto pending = pending_writes();
  if (!pending) return SectionedIds{};
  return list_ids_on(connection_, *pending, filter, day_starts);
}

Store::Result<SectionedIds> StoreReader::list_ids_among(const InboxFilter& filter,
                                                        const std::optional<DayStarts>& day_starts,
                                                        std::span<const std::int64_t> among) {
  auto pending = pending_writes();
  if (!pending) return SectionedIds{};
  return list_ids_on(connection_, *pending, filter, day_starts, among);
}

Store::Result<std::int64_t> StoreReader::unread_count() {
  auto pending = pending_writes();
  if (!pending) return 0;
  // Read through the side reader's own connection; the store's reader may only be used under
  // read_mutex_.
  auto watermark = effective_watermark_on(connection_, *pending);
  if (!watermark) return std::unexpected(watermark.error());
  return count_on(connection_, *pending, true, *watermark);
}

Store::Result<std::vector<NotificationRecord>> StoreReader::list_head(const InboxFilter& filter,
                                                                      const std::optional<DayStarts>& day_starts,
                                                                      std::size_t limit) {
  auto pending = pending_writes();
  if (!pending) return std::vector<NotificationRecord>{};
  return list_head_on(connection_, *pending, filter, day_starts, limit);
}

Store::Result<std::vector<NotificationRecord>> StoreReader::rows(std::span<const std::int64_t> ids) {
  auto pending = pending_writes();
  if (!pending) return std::vector<NotificationRecord>{};
  return rows_on(connection_, *pending, ids);
}

// SQLite allows this call from another thread while a query runs, as long as the connection is not
// closed before it returns. The interrupted query ends with an error, which its caller gets in the
// Result.
void StoreReader::interrupt() {
  if (sqlite3* db = connection_.handle()) sqlite3_interrupt(db);
}

Store::Result<StoreFacets> StoreReader::facets() {
  auto pending = pending_writes();
  if (!pending) return StoreFacets{};
  return facets_on(connection_, *pending);
}

Store::Result<std::optional<NotificationRecord>> Store::notification(std::int64_t id) {
  std::lock_guard read(read_mutex_);
  if (wipe_owed_ || pending_.pending_deletes.contains(id)) return std::optional<NotificationRecord>{};
  for (const auto& [seq, w] : pending_.pending_delete_alls) {
    // The same inclusive rule as in hidden_by; a hidden row is reported as absent.
    if (w >= id) return std::optional<NotificationRecord>{};
  }
  auto watermark = effective_watermark_locked();
  if (!watermark) return std::unexpected(watermark.error());
  auto s = reader_.prepare(std::format("{} WHERE id = ?1", select_notification_columns()));
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind(1, id));
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<NotificationRecord>{};
  std::optional<NotificationRecord> record{std::in_place};
  if (auto e = record_from_row(**s, columns::places<notification_table>(**s), *watermark, *record)) {
    return std::unexpected(std::move(*e));
  }
  return record;
}

// ---- bookkeeping ----

Store::Result<void> Store::write_one(std::string_view sql) {
  // For single statements without parameters. Outside a transaction SQLite commits each one by
  // itself, and no change is recorded for the listeners.
  std::lock_guard write(write_mutex_);
  return writer_.run(sql);
}

Store::Result<std::int64_t> Store::jitter_seed() {
  std::lock_guard read(read_mutex_);
  auto seed = sync_meta_integer(reader_, "SELECT jitter_seed FROM sync_meta WHERE id = 0");
  if (!seed) return std::unexpected(seed.error());
  // The seed is required, so a NULL is an error here and not an empty result.
  if (!*seed) return std::unexpected(plain_error("column jitter_seed holds null, expected integer"));
  return **seed;
}

// The single statement commits by itself and stamps the time of the write. No change is recorded,
// so the listeners do not hear of it.
Store::Result<void> Store::save_account(const CachedAccount& account, std::string_view requested_locale) {
  std::lock_guard write(write_mutex_);
  auto s = writer_.prepare(upsert_account());
  if (!s) return std::unexpected(s.error());
  STORE_TRY(columns::bind<account_table>(**s, account));
  STORE_TRY((*s)->bind(static_cast<int>(account_table.size()) + 1, requested_locale));
  return (*s)->run();
}

// A stale row is still returned, with fresh set to false; only a missing row gives none.
// wipe_owed_ plays no part, since a wipe does not touch the account and clear_account is a
// separate step.
Store::Result<std::optional<StoredAccount>> Store::load_account(std::int64_t ttl_seconds,
                                                                std::string_view requested_locale) {
  std::lock_guard read(read_mutex_);
  auto s = reader_.prepare(select_account());
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind(1, ttl_seconds));
  STORE_TRY((*s)->bind(2, requested_locale));
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StoredAccount>{};

  StoredAccount out;
  if (auto e = columns::read<account_table>(**s, columns::places<account_table>(**s), out.account)) {
    return std::unexpected(std::move(*e));
  }
  // Found by name, because it stands after the account columns and moves when that table grows.
  auto fresh = (*s)->int64_at((*s)->column_index("fresh"));
  if (!fresh) return std::unexpected(fresh.error());
  out.fresh = *fresh != 0;
  return std::optional<StoredAccount>{std::move(out)};
}

Store::Result<void> Store::clear_account() { return write_one("DELETE FROM account"); }

Store::Result<void> Store::clear_billing() { return write_one("DELETE FROM billing"); }

Store::Result<std::optional<QuietWindow>> Store::quiet_window() {
  std::lock_guard read(read_mutex_);
  auto s = reader_.prepare("SELECT window_start, window_end FROM quiet_window WHERE id = 0");
  if (!s) return std::unexpected(s.error());
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  // No row means that no window is set.
  if (!*row) return std::optional<QuietWindow>{};
  auto start = (*s)->text_at(0);
  if (!start) return std::unexpected(start.error());
  auto end = (*s)->text_at(1);
  if (!end) return std::unexpected(end.error());
  return std::optional<QuietWindow>{QuietWindow{std::move(*start), std::move(*end)}};
}

// The window always sits in the row with id 0, so a second save replaces the first. Both texts are
// stored as given.
Store::Result<void> Store::save_quiet_window(std::string_view start, std::string_view end) {
  std::lock_guard write(write_mutex_);
  auto s = writer_.prepare(
      "INSERT INTO quiet_window (id, window_start, window_end) VALUES (0, ?1, ?2) ON CONFLICT(id) DO UPDATE SET "
      "window_start = excluded.window_start, window_end = excluded.window_end");
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind(1, start));
  STORE_TRY((*s)->bind(2, end));
  return (*s)->run();
}

Store::Result<void> Store::clear_quiet_window() { return write_one("DELETE FROM quiet_window"); }

// An empty result means that no destination is set, while a missing sync_meta row is an error.
Store::Result<std::optional<std::int64_t>> Store::alert_destination_id() {
  std::lock_guard read(read_mutex_);
  return sync_meta_integer(reader_, "SELECT alert_destination_id FROM sync_meta WHERE id = 0");
}

Store::Result<void> Store::set_alert_destination_id(std::int64_t id) {
  std::lock_guard write(write_mutex_);
  // An UPDATE matches only an existing row, so this relies on the sync_meta row being there;
  // without it the statement succeeds and stores nothing.
  auto s = writer_.prepare("UPDATE sync_meta SET alert_destination_id = ?1 WHERE id = 0");
  if (!s) return std::unexpected(s.error());
  STORE_TRY((*s)->bind(1, id));
  return (*s)->run();
}

// Clears the column and keeps the row, which also holds the cursor, the read watermark and the
// jitter seed.
Store::Result<void> Store::clear_alert_destination_id() {
  return write_one("UPDATE sync_meta SET alert_destination_id = NULL WHERE id = 0");
}

}  // namespace nimbet
