// The local SQLite store: notifications, sync position and bookkeeping of one account, the overlay of
// the user's writes in flight, and the store's own listeners.
//
// One read-write connection sits behind the write side's mutex; one read-only connection and the
// overlay sit behind the read side's mutex. Whoever needs both takes the write side first. Listeners
// are told after both are released, on the thread that changed the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "registry.hpp"
#include "store/account.hpp"
#include "store/change.hpp"
#include "store/records.hpp"
#include "store/sqlite.hpp"
#include "store_error.hpp"

namespace nimbet {

class Store;
class StoreReader;

// Told what each change of the store did, before the store's plain listeners are told.
class StoreChangeListener {
 public:
  virtual ~StoreChangeListener() = default;
  virtual void changed(const StoreChange& change) = 0;
};

// The result of `Store::open`. Only `Failed` leaves the caller without a store.
struct StoreOpenOutcome {
  struct Opened {
    std::shared_ptr<Store> store;
  };
  // The file was corrupt or not a database; it and its journal files were deleted and a fresh file
  // store opened.
  struct Wiped {
    std::string reason;  // "store error: {}"
    std::shared_ptr<Store> store;
  };
  // The file store could not be used; a private in-memory store serves this process.
  struct InMemory {
    std::string reason;  // "store error: {}"
    std::shared_ptr<Store> store;
  };
  struct Failed {
    StoreError error;
  };

  std::variant<Opened, Wiped, InMemory, Failed> value;

  // The store of every outcome but `Failed` (null then).
  std::shared_ptr<Store> store() const;
  // The reason of `Wiped` and `InMemory`.
  std::optional<std::string> reason() const;
};

class Store : public std::enable_shared_from_this<Store> {
  struct Token {};

 public:
  template <typename T>
  using Result = std::expected<T, StoreError>;

  // ---- opening ----

  // The file store at `path`; a corrupt or non-database file is wiped and reopened once, and a file
  // store that cannot be used falls back to a private in-memory store.
  static StoreOpenOutcome open(const std::string& path);
  // The file store without recovery.
  static Result<std::shared_ptr<Store>> open_file(const std::string& path);
  // A fresh private in-memory store, distinct from every other in the process.
  static Result<std::shared_ptr<Store>> open_in_memory();
  // The shared store over a migrated read-write connection and a read-only one to the same database.
  static std::shared_ptr<Store> create(sqlite::Connection writer, sqlite::Connection reader);

  Store(Token, sqlite::Connection writer, sqlite::Connection reader);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ---- sync pages and writes in flight ----

  // Applies one page in one transaction, prunes the overlay and tells the listeners when a row or the
  // stored read watermark changed.
  Result<void> apply_sync_page(const std::vector<StoreOp>& ops, std::string_view cursor,
                               const StoreSyncMeta& meta);
  // The same without telling anyone: true when the listeners are owed a `notify`, which the caller
  // sends once it holds no lock of its own (the core applies pages under its reset lock).
  Result<bool> apply_sync_page_quiet(const std::vector<StoreOp>& ops, std::string_view cursor,
                                     const StoreSyncMeta& meta);
  // Deletes every notification and forgets the cursor and read watermark; tells no one.
  Result<void> wipe();
  // `wipe`, then tells the listeners on success. The overlay is kept.
  Result<void> reset_sync();
  // `wipe`, empties the overlay and tells the listeners, whatever the wipe's result, which it returns.
  // After a failed wipe the old rows and cursor stay hidden from every query until a wipe succeeds;
  // the next `apply_sync_page` first tries the wipe again and fails while it still fails.
  Result<void> reset();
  // `reset` without telling anyone; the caller owes the listeners a `notify`.
  Result<void> reset_quiet();
  Result<std::optional<std::string>> cursor();
  // The highest stored notification id, ignoring the overlay.
  Result<std::optional<std::int64_t>> max_id();

  std::uint64_t add_pending_read(std::int64_t watermark);
  std::uint64_t add_pending_delete_all(std::int64_t watermark);
  void remove_pending_read(std::uint64_t seq);
  void remove_pending_delete_all(std::uint64_t seq);
  void add_pending_delete(std::int64_t id);
  void remove_pending_delete(std::int64_t id);

  std::shared_ptr<Subscription> subscribe(std::shared_ptr<Listener> listener);
  // Change listeners are told, with the changes made since the last `notify`, before plain listeners.
  std::shared_ptr<Subscription> subscribe_changes(std::shared_ptr<StoreChangeListener> listener);
  // The changes made since the last `notify` to the change listeners (on a snapshot of them), then
  // `Listener::changed` on a snapshot of the listeners, in registration order. Call with no store lock.
  void notify();
  // The number of changes made so far, while none is being made: a query that begins and ends with the
  // same number read the store as those changes left it. None while a change is being made.
  std::optional<std::uint64_t> settled_changes() const;

  // ---- inbox queries (the overlay applies to every one) ----

  // Every visible notification matching the filter, newest first.
  Result<std::vector<NotificationRecord>> list(const InboxFilter& filter);
  // The ids of `list` in day sections (see `SectionedIds`), without reading the rows.
  Result<SectionedIds> list_ids(const InboxFilter& filter, const std::optional<DayStarts>& day_starts);
  // The same for only those of `among` that the filter lists.
  Result<SectionedIds> list_ids_among(const InboxFilter& filter, const std::optional<DayStarts>& day_starts,
                                      std::span<const std::int64_t> among);
  // The first `limit` rows of `list_ids`' order, read without walking the rest of the listing.
  Result<std::vector<NotificationRecord>> list_head(const InboxFilter& filter,
                                                    const std::optional<DayStarts>& day_starts, std::size_t limit);
  // The visible notifications with these ids, in the order given; ids no longer visible are left out.
  Result<std::vector<NotificationRecord>> rows(std::span<const std::int64_t> ids);
  // Counts of every visible notification, whatever the filter.
  Result<StoreFacets> facets();
  // A read connection of its own for a thread off the main loop, over a file store; none for an
  // in-memory store, whose shared cache would lock the writer out while it reads.
  Result<std::optional<StoreReader>> open_side_reader();
  Result<std::int64_t> unread_count();
  // The visible notification with that id.
  Result<std::optional<NotificationRecord>> notification(std::int64_t id);

  // ---- bookkeeping ----

  Result<std::int64_t> jitter_seed();
  Result<void> save_account(const CachedAccount& account, std::string_view requested_locale);
  // The cached account; fresh when written between 0 and `ttl_seconds` seconds ago by the database's
  // clock and for the same requested locale.
  Result<std::optional<StoredAccount>> load_account(std::int64_t ttl_seconds, std::string_view requested_locale);
  Result<void> clear_account();
  Result<void> clear_billing();
  Result<std::optional<QuietWindow>> quiet_window();
  Result<void> save_quiet_window(std::string_view start, std::string_view end);
  Result<void> clear_quiet_window();
  Result<std::optional<std::int64_t>> alert_destination_id();
  Result<void> set_alert_destination_id(std::int64_t id);
  Result<void> clear_alert_destination_id();

 private:
  friend class StoreReader;
  // With the write side held.
  Result<void> wipe_locked();
  // A row written by a sync page: what it was before and is after, where it exists.
  struct RowEdit {
    std::int64_t id = 0;
    std::optional<RowFacts> before;
    std::optional<RowFacts> after;
  };
  Result<void> apply_locked(const std::vector<StoreOp>& ops, std::string_view cursor, const StoreSyncMeta& meta,
                            std::int64_t& changes, std::vector<std::int64_t>& deleted, std::vector<RowEdit>& edits,
                            bool& pruned);
  // Numbers a change as it begins; `end_change` owes the listeners its description.
  void begin_change();
  void end_change(StoreChange change);
  // The facts of the stored row with this id (with the read side held), if any.
  Result<std::optional<RowFacts>> facts_locked(std::int64_t id);
  Result<void> write_one(std::string_view sql);
  // With the read side held.
  Result<std::int64_t> count(bool unread_only, std::optional<std::int64_t> effective_watermark);
  Result<std::optional<std::int64_t>> effective_watermark_locked();

  // The database file; empty for an in-memory store.
  std::string path_;
  // Read side: the overlay, the read-only connection, and whether a failed reset still owes a wipe.
  std::mutex read_mutex_;
  PendingWrites pending_;
  sqlite::Connection reader_;
  bool wipe_owed_ = false;
  // A sync page is being written, and the overlay's changes meanwhile (both with the read side held).
  bool writing_ = false;
  std::uint64_t overlay_changes_ = 0;
  // Changes begun and ended; the changes ended since the last `notify`.
  std::atomic<std::uint64_t> begun_{0};
  std::atomic<std::uint64_t> done_{0};
  std::mutex owed_mutex_;
  StoreChange owed_;
  // Write side.
  std::mutex write_mutex_;
  sqlite::Connection writer_;
  Registry<Listener> listeners_;
  Registry<StoreChangeListener> change_listeners_;
};

// The inbox queries of a store on a read-only connection of their own, for one thread at a time:
// the same answers as the store's inbox queries, under the overlay of writes in flight as it stood
// when the query began. The store's read side is held only to copy that overlay, so a long query blocks neither the store's other readers nor its writer (the file is in WAL mode).
class StoreReader {
 public:
  StoreReader(std::shared_ptr<Store> store, sqlite::Connection connection);

  Store::Result<std::vector<NotificationRecord>> list(const InboxFilter& filter);
  Store::Result<SectionedIds> list_ids(const InboxFilter& filter, const std::optional<DayStarts>& day_starts);
  Store::Result<SectionedIds> list_ids_among(const InboxFilter& filter, const std::optional<DayStarts>& day_starts,
                                             std::span<const std::int64_t> among);
  Store::Result<std::int64_t> unread_count();
  Store::Result<std::vector<NotificationRecord>> list_head(const InboxFilter& filter,
                                                           const std::optional<DayStarts>& day_starts,
                                                           std::size_t limit);
  Store::Result<std::vector<NotificationRecord>> rows(std::span<const std::int64_t> ids);
  Store::Result<StoreFacets> facets();
  // Makes the query running on the reader's thread, if any, fail soon; callable from any thread.
  void interrupt();

 private:
  // The store's writes not yet applied, copied under its read lock; none while a wipe is owed.
  std::optional<PendingWrites> pending_writes();

  std::shared_ptr<Store> store_;
  sqlite::Connection connection_;
};

}  // namespace nimbet
