/*
 * Covers how a store is opened and its schema brought up to date. Store::open reports one of three
 * outcomes: the file opened, the file wiped and made anew, or a store in memory when the file
 * cannot be used; the last two carry a reason. Store::open_file makes a single attempt and returns
 * the error instead. The tests prepare a file, open it, and then inspect the result through the
 * store, a raw connection or the sqlite3 shell.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "store/schema.hpp"
#include "store_test_support.hpp"

namespace nimbet {
namespace {

using namespace store_test;
namespace fs = std::filesystem;

// The fixed seed gives the same bytes on every run, so whether SQLite takes the file for a
// database cannot vary between runs.
void write_random_bytes(const std::string& path, std::size_t n) {
  std::mt19937_64 rng(12345);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < n; ++i) out.put(static_cast<char>(rng() & 0xff));
}

// What the sqlite3 shell answers for the file's version and journal mode.
std::string shell_answer(const std::string& path) {
  // Error output is folded into the answer, so a shell that is absent or cannot read the file
  // shows up in the failed comparison. The path stands in single quotes and must not contain one.
  std::string command = "sqlite3 '" + path + "' 'PRAGMA user_version; PRAGMA journal_mode;' 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(StoreOpen, NewFileIsCreatedAtVersionTwoInWriteAheadMode) {
  TempDir dir;
  const std::string path = dir.file("store.sqlite");
  std::int64_t seed = 0;
  {
    // The outcome and the store both end with this block, so the file is closed before the shell
    // and the raw connection look at it.
    StoreOpenOutcome outcome = Store::open(path);
    ASSERT_TRUE(std::holds_alternative<StoreOpenOutcome::Opened>(outcome.value));
    auto store = outcome.store();
    ASSERT_TRUE(store);
    auto s = store->jitter_seed();
    ASSERT_TRUE(s) << to_string(s.error());
    seed = *s;
    ASSERT_TRUE(store->apply_sync_page({upsert(1)}, "c1", {}));
  }
  // Write-ahead mode is recorded in the database file, so another program sees it after the store
  // has closed.
  EXPECT_EQ(shell_answer(path), "2\nwal\n");
  RawDb raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sync_meta"), 1);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 5);
  // SQLite also lists the indexes it makes by itself for unique or non-integer keys, so zero means
  // that no table has such a key.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE type IN ('index', 'trigger', 'view')"), 0);
  // The seed is minted once: the same on every call and after a restart.
  auto again = open_file_store(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(ok(again->jitter_seed()), seed);
  EXPECT_EQ(ok(again->cursor()), std::optional<std::string>("c1"));
}

TEST(StoreOpen, FileOfRandomBytesIsWipedAndReopened) {
  TempDir dir;
  const std::string path = dir.file("store.sqlite");
  write_random_bytes(path, 8192);
  std::ofstream(path + "-journal") << "stale journal";

  // The single attempt reports the error and leaves the file as it was, so Store::open below meets
  // the same bytes.
  auto direct = Store::open_file(path);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().code, 26);  // SQLITE_NOTADB

  StoreOpenOutcome outcome = Store::open(path);
  ASSERT_TRUE(std::holds_alternative<StoreOpenOutcome::Wiped>(outcome.value));
  EXPECT_EQ(outcome.reason(), "store error: " + direct.error().text);
  // A journal left beside the new database could be taken for its own, so the wipe has to remove
  // the side files too.
  EXPECT_FALSE(fs::exists(path + "-journal"));
  auto store = outcome.store();
  ASSERT_TRUE(store->apply_sync_page({upsert(3)}, "c", {}));
  EXPECT_EQ(ok(store->max_id()), std::optional<std::int64_t>(3));
  store.reset();
  // Both the pointer and the outcome are let go before the shell reads the file.
  outcome = {};
  EXPECT_EQ(shell_answer(path), "2\nwal\n");
}

// Only this user may read the history: the database and the journal files that SQLite makes beside
// it are 0600 whatever the umask, also when an earlier run left them with a wider mode.
TEST(StoreOpen, DatabaseAndItsJournalFilesArePrivateWhateverTheUmask) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& path);
    bool wiped;
  };
  const Case cases[] = {
      {"a new file", [](const std::string&) {}, false},
      {"a store left readable by everyone",
       [](const std::string& path) {
         { auto store = open_file_store(path); }
         // Closing the last connection normally removes the side files. Opening in append mode
         // creates the missing ones empty and leaves the content of the database alone; all three
         // then get mode 0666.
         for (const char* suffix : {"", "-wal", "-shm"}) {
           std::ofstream(path + suffix, std::ios::app).flush();
           fs::permissions(path + suffix, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::group_write | fs::perms::others_read |
                                              fs::perms::others_write);
         }
       },
       false},
      {"a corrupt file readable by everyone",
       [](const std::string& path) {
         write_random_bytes(path, 8192);
         fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("store.sqlite");
    c.prepare(path);
    // With no mask, a file created with a wide mode would keep it and be caught below. The mask
    // belongs to the whole process, so it is put back before an assertion can leave the test.
    const mode_t saved = umask(0);
    StoreOpenOutcome outcome = Store::open(path);
    umask(saved);
    EXPECT_EQ(std::holds_alternative<StoreOpenOutcome::Wiped>(outcome.value), c.wiped);
    auto store = outcome.store();
    ASSERT_TRUE(store);
    // The write makes sure that the -wal and -shm files exist. The store stays open during the
    // checks because closing it could remove them.
    ASSERT_TRUE(store->apply_sync_page({upsert(1)}, "c", {}));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      struct stat st {};
      // lstat does not follow links, so a symbolic link in place of a file fails the regular-file
      // check.
      ASSERT_EQ(lstat((path + suffix).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // The mask 07777 takes in the set-user, set-group and sticky bits, so none of those may be
      // set either.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

TEST(StoreOpen, WipeThatStillFailsFallsBackWithTheSecondError) {
  TempDir dir;
  const std::string path = dir.file("store.sqlite");
  write_random_bytes(path, 8192);
  // A write-ahead file that cannot be removed nor used as one.
  fs::create_directories(path + "-wal/inside");

  // The directory is not empty, so a plain remove cannot delete it and the retry after the wipe
  // fails as well. What is left is a store in memory that still accepts writes.
  StoreOpenOutcome outcome = Store::open(path);
  ASSERT_TRUE(std::holds_alternative<StoreOpenOutcome::InMemory>(outcome.value));
  EXPECT_EQ(outcome.reason(), "store error: unable to open database file");
  EXPECT_TRUE(outcome.store()->apply_sync_page({upsert(1)}, "c", {}));
}

// One path has no parent folder, the other is a URI naming a database in memory, for which SQLite
// keeps the journal mode 'memory'. Both end in a working store, and the missing folder is not
// created along the way.
TEST(StoreOpen, UnusableFileStoresFallBackToMemory) {
  struct Case {
    std::string path;
    std::string reason;
  };
  TempDir dir;
  const Case cases[] = {
      {dir.file("missing/folder/store.sqlite"), "store error: unable to open database file"},
      // A database that cannot use the write-ahead journal.
      {"file:nimbet-no-wal?mode=memory", "store error: WAL not available (journal_mode is 'memory')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StoreOpenOutcome outcome = Store::open(c.path);
    ASSERT_TRUE(std::holds_alternative<StoreOpenOutcome::InMemory>(outcome.value));
    EXPECT_EQ(outcome.reason(), c.reason);
    auto store = outcome.store();
    ASSERT_TRUE(store->apply_sync_page({upsert(5)}, "c", {}));
    auto rows = store->list({});
    ASSERT_TRUE(rows);
    EXPECT_EQ(ids_of(*rows), std::vector<std::int64_t>{5});
  }
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// Asking for write-ahead mode does not fail in SQLite; it answers with the mode in effect. The
// store itself turns an answer other than "wal" into an error, so there is no result code to pass
// on.
TEST(StoreOpen, WalCheckErrorCarriesNoResultCode) {
  auto r = Store::open_file("file:nimbet-no-wal-2?mode=memory");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::nullopt);
}

TEST(StoreOpen, InMemoryStoresShareNothing) {
  auto a = open_memory_store();
  auto b = open_memory_store();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->apply_sync_page({upsert(1), upsert(2)}, "a", {.read_watermark = 1}));
  EXPECT_EQ(ok(b->max_id()), std::nullopt);
  EXPECT_EQ(ok(b->cursor()), std::nullopt);
  EXPECT_NE(ok(a->jitter_seed()), b->jitter_seed());
}

TEST(StoreMigrate, UnknownVersionDropsEveryTableAndView) {
  // One version below the current 2 and one above it: a file from a newer schema is rebuilt just
  // like an older one.
  for (int version : {1, 3}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const std::string path = dir.file("store.sqlite");
    std::int64_t old_seed = 0;
    {
      auto store = open_file_store(path);
      ASSERT_TRUE(store->apply_sync_page({upsert(1)}, "kept?", {.read_watermark = 1}));
      old_seed = *store->jitter_seed();
    }
    {
      RawDb raw(path);
      // Doubled quotes inside a quoted name stand for one, so the table is called odd "name".
      // Dropping it works only if the migration quotes names the same way; the view needs its own
      // kind of DROP.
      raw.exec("CREATE TABLE \"odd \"\"name\"\"\" (x); CREATE VIEW \"a view\" AS SELECT 1;");
      raw.exec("PRAGMA user_version = " + std::to_string(version));
    }
    auto store = open_file_store(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(ok(store->max_id()), std::nullopt);
    EXPECT_EQ(ok(store->cursor()), std::nullopt);
    // A different seed shows that the sync_meta row was made anew, not carried over.
    EXPECT_NE(ok(store->jitter_seed()), old_seed);
    RawDb raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE name IN ('odd \"name\"', 'a view')"), 0);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 5);
  }
}

// This file already says version 2 but lacks the billing and quiet_window tables, the alert
// destination id and the two plan action columns. The version number cannot tell the two layouts
// apart, so the migration has to add what is absent without touching the rows.
TEST(StoreMigrate, LegacyVersionTwoGainsTablesAndColumnsAndKeepsItsData) {
  TempDir dir;
  const std::string path = dir.file("store.sqlite");
  {
    RawDb raw(path);
    raw.exec(R"sql(
      CREATE TABLE notification (id INTEGER PRIMARY KEY, source_id INTEGER, date INTEGER NOT NULL,
        application TEXT NOT NULL, event TEXT NOT NULL, description TEXT, url TEXT, priority TEXT NOT NULL);
      CREATE TABLE sync_meta (id INTEGER PRIMARY KEY CHECK (id = 0), cursor TEXT, read_watermark INTEGER,
        jitter_seed INTEGER NOT NULL);
      INSERT INTO sync_meta VALUES (0, 'old-cursor', 7, 4242);
      INSERT INTO notification VALUES (7, NULL, 1000, 'mail', 'hello', NULL, NULL, 'high');
      INSERT INTO notification VALUES (9, 3, -2500, 'mail', 'later', 'body', 'https://x', 'low');
      CREATE TABLE account (id INTEGER PRIMARY KEY CHECK (id = 0), username TEXT NOT NULL, email TEXT,
        created_at INTEGER, locale TEXT NOT NULL, plan_kind TEXT NOT NULL, plan_tier TEXT NOT NULL,
        plan_name TEXT NOT NULL, plan_status_label TEXT NOT NULL, plan_renews INTEGER NOT NULL,
        plan_access_through INTEGER, plan_store TEXT, requested_locale TEXT NOT NULL, fetched_at INTEGER NOT NULL);
      INSERT INTO account VALUES (0, 'ada', NULL, NULL, 'en', 'active', 't', 'Pro', 'Active', 1, NULL, NULL, 'en',
        unixepoch());
      PRAGMA user_version = 2;
    )sql");
  }
  auto store = open_file_store(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(ok(store->jitter_seed()), 4242);
  EXPECT_EQ(ok(store->cursor()), std::optional<std::string>("old-cursor"));
  EXPECT_EQ(ok(store->alert_destination_id()), std::nullopt);
  auto rows = store->list({});
  ASSERT_TRUE(rows);
  ASSERT_EQ(ids_of(*rows), (std::vector<std::int64_t>{9, 7}));
  // The watermark is 7: id 9 lies above it and is unread, id 7 is equal to it and counts as read.
  // Rows come with the highest id first.
  EXPECT_FALSE((*rows)[0].read);
  EXPECT_TRUE((*rows)[1].read);
  EXPECT_EQ((*rows)[0].priority, Priority::normal);
  // Milliseconds are split by rounding down, so the fraction is never negative: -2500 ms is -3 s
  // plus 500,000,000 ns.
  EXPECT_EQ((*rows)[0].date, (TimePoint{-3, 500'000'000}));
  auto account = store->load_account(3600, "en");
  ASSERT_TRUE(account && *account);
  EXPECT_TRUE((*account)->fresh);
  EXPECT_EQ((*account)->account.plan.kind, PlanKind::active);
  EXPECT_EQ((*account)->account.plan.action_kind, PlanActionKind::none);
  EXPECT_EQ((*account)->account.plan.action_label, std::nullopt);
  EXPECT_EQ(ok(store->quiet_window()), std::nullopt);
  // Uses the added table and then the added column, which would fail if the migration had left
  // either out.
  EXPECT_TRUE(store->clear_billing());
  EXPECT_TRUE(store->set_alert_destination_id(12));
  EXPECT_EQ(ok(store->alert_destination_id()), std::optional<std::int64_t>(12));
  RawDb raw(path);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
}

// Runs the migration through a second connection while the store is open. A current file must come
// through untouched: a new seed or a lost notification would mean that it was rebuilt.
TEST(StoreMigrate, RunsAgainOnAnOpenConnectionWithoutChangingAnything) {
  TempDir dir;
  const std::string path = dir.file("store.sqlite");
  auto store = open_file_store(path);
  ASSERT_TRUE(store->apply_sync_page({upsert(1)}, "c", {}));
  const auto seed = store->jitter_seed();
  auto writer = sqlite::Connection::open(path, writer_open_flags);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(migrate(*writer));
  EXPECT_EQ(ok(store->jitter_seed()), seed);
  EXPECT_EQ(ok(store->max_id()), std::optional<std::int64_t>(1));
}

}  // namespace
}  // namespace nimbet
