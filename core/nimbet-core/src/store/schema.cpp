/*
 * Creates or upgrades the store's tables on the writing connection and opens the reading one.
 * migrate reads the version, clears a database of another version, runs the creation batch, adds
 * columns that older tables lack and records the new version last. It opens no transaction itself,
 * but its steps can be repeated, so a run that stopped halfway can start over from the old version
 * number. open_reader neither creates nor migrates tables, so the schema has to be in place before
 * its queries run.
 */
#include "store/schema.hpp"

#include <format>
#include <utility>
#include <vector>

namespace nimbet {

namespace {

// Running this on a current database changes nothing, because each statement skips what exists.
// The CHECK (id = 0) tables hold at most one row. The INSERT makes sure the sync_meta row exists,
// and OR IGNORE preserves a cursor and jitter_seed already there, so random() sets the seed just
// once per database.
constexpr const char* schema_batch = R"sql(
CREATE TABLE IF NOT EXISTS notification (
  id INTEGER PRIMARY KEY,
  source_id INTEGER,
  date INTEGER NOT NULL,
  application TEXT NOT NULL,
  event TEXT NOT NULL,
  description TEXT,
  url TEXT,
  priority TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_meta (
  id INTEGER PRIMARY KEY CHECK (id = 0),
  cursor TEXT,
  read_watermark INTEGER,
  jitter_seed INTEGER NOT NULL,
  alert_destination_id INTEGER
);
INSERT OR IGNORE INTO sync_meta (id, cursor, read_watermark, jitter_seed) VALUES (0, NULL, NULL, random());
CREATE TABLE IF NOT EXISTS account (
  id INTEGER PRIMARY KEY CHECK (id = 0),
  username TEXT NOT NULL,
  email TEXT,
  created_at INTEGER,
  locale TEXT NOT NULL,
  plan_kind TEXT NOT NULL,
  plan_tier TEXT NOT NULL,
  plan_name TEXT NOT NULL,
  plan_status_label TEXT NOT NULL,
  plan_renews INTEGER NOT NULL,
  plan_access_through INTEGER,
  plan_store TEXT,
  requested_locale TEXT NOT NULL,
  fetched_at INTEGER NOT NULL,
  plan_action_kind TEXT,
  plan_action_label TEXT
);
CREATE TABLE IF NOT EXISTS billing (
  id INTEGER PRIMARY KEY CHECK (id = 0),
  app_user_id TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS quiet_window (
  id INTEGER PRIMARY KEY CHECK (id = 0),
  window_start TEXT NOT NULL,
  window_end TEXT NOT NULL
);
)sql";

struct AddedColumn {
  const char* table;
  const char* column;
  const char* statement;
};

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so columns added to the batch
// later need an entry here too. SQLite refuses to add a NOT NULL column without a non-null
// default; these are all nullable, and old rows read NULL.
constexpr AddedColumn added_columns[] = {
    {.table = "account", .column = "plan_action_kind",
     .statement = "ALTER TABLE account ADD COLUMN plan_action_kind TEXT"},
    {.table = "account", .column = "plan_action_label",
     .statement = "ALTER TABLE account ADD COLUMN plan_action_label TEXT"},
    {.table = "sync_meta", .column = "alert_destination_id",
     .statement = "ALTER TABLE sync_meta ADD COLUMN alert_destination_id INTEGER"},
};

// The name as a double-quoted SQL identifier, with any double quote inside it doubled.
std::string quoted_identifier(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) {
    // The name a"b comes out as "a""b", which SQLite reads back as the original name.
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// Works in two passes: the names are collected first, and the inner scope ends the SELECT before
// anything is dropped, because SQLite refuses to drop a table while a read on the same connection
// is still active.
sqlite::Result<void> drop_everything(sqlite::Connection& db) {
  std::vector<std::pair<std::string, std::string>> objects;
  {
    // SQLite's internal sqlite_ tables cannot be dropped and are left out. Indexes and triggers
    // disappear with their table, so they need no entry.
    auto s = db.prepare(
        "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%'");
    if (!s) return std::unexpected(s.error());
    for (;;) {
      auto row = (*s)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto type = (*s)->text_at(0);
      if (!type) return std::unexpected(type.error());
      auto name = (*s)->text_at(1);
      if (!name) return std::unexpected(name.error());
      objects.emplace_back(std::move(*type), std::move(*name));
    }
  }
  for (const auto& [type, name] : objects) {
    const std::string sql = std::format("{} {}", type == "view" ? "DROP VIEW IF EXISTS" : "DROP TABLE IF EXISTS",
                                        quoted_identifier(name));
    if (auto r = db.exec_batch(sql); !r) return r;
  }
  return {};
}

}  // namespace

sqlite::Result<void> migrate(sqlite::Connection& writer) {
  auto version = writer.query_int64("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  // A database whose user_version was never set reports 0, so a new one skips the drop. Both an
  // older version 1 and a newer version 3 take it.
  if (*version != 0 && *version != SCHEMA_VERSION) {
    if (auto r = drop_everything(writer); !r) return r;
  }
  if (auto r = writer.exec_batch(schema_batch); !r) return r;
  for (const AddedColumn& added : added_columns) {
    std::int64_t count = 0;
    {
      // COUNT(*) yields a row even when nothing matches, so a missing column shows as 0 and not as
      // a missing row. The scope resets the statement before ALTER TABLE runs, and the next pass
      // takes it from the cache again.
      auto s = writer.prepare("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2");
      if (!s) return std::unexpected(s.error());
      if (auto r = (*s)->bind(1, std::string_view(added.table)); !r) return r;
      if (auto r = (*s)->bind(2, std::string_view(added.column)); !r) return r;
      auto row = (*s)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::unexpected(sqlite::plain_error("no row from pragma_table_info"));
      auto n = (*s)->int64_at(0);
      if (!n) return std::unexpected(n.error());
      count = *n;
    }
    if (count == 0) {
      if (auto r = writer.exec_batch(added.statement); !r) return r;
    }
  }
  return writer.exec_batch(std::format("PRAGMA user_version = {}", SCHEMA_VERSION));
}

sqlite::Result<sqlite::Connection> open_reader(const std::string& target) {
  auto reader = sqlite::Connection::open(target, reader_open_flags);
  if (!reader) return reader;
  if (auto r = reader->exec_batch("PRAGMA query_only = 1"); !r) return std::unexpected(r.error());
  reader->busy_timeout(busy_timeout_ms);
  return reader;
}

}  // namespace nimbet
