/*
 * Wraps SQLite handles in owning objects and turns its result codes into StoreError values.
 * Connection::prepare hands out a Use of a statement cached by its text; the caller binds, steps
 * and reads the current row, and the end of the Use resets the statement for the next caller.
 * Errors are read from the connection right after the failing call, since a later call may replace
 * them. The cache and its use counter have no lock, so a connection serves one thread at a time. A
 * Use of a cached statement must end before its connection closes, because it points into that
 * cache.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <format>
#include <functional>

namespace nimbet::sqlite {

StoreError error_of(sqlite3* db, int rc) {
  // Without a connection, as when SQLite could not allocate one, only the general text for the
  // code is available.
  if (db) return StoreError{sqlite3_errmsg(db), sqlite3_extended_errcode(db)};
  return StoreError{sqlite3_errstr(rc), rc};
}

StoreError plain_error(std::string text) { return StoreError{std::move(text), std::nullopt}; }

namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    case SQLITE_NULL: return "null";
  }
  return "unknown";
}

}  // namespace

// ---- Statement ----

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {
  // The names are copied because SQLite's own pointers do not last as long as the statement. Their
  // number also serves as column_count, the bound for the column checks below; a statement without
  // result columns has none.
  const int n = sqlite3_column_count(stmt_);
  names_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names_.emplace_back(name ? name : "");
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need not outlive this call.
Result<void> Statement::bind(int index, std::string_view value) {
  // An empty view may carry no data pointer, which SQLite would bind as NULL: bind "" instead.
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data() ? value.data() : "", value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<void> Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Result<void> Statement::bind(int index, const Value& value) {
  if (auto* i = std::get_if<std::int64_t>(&value)) return bind(index, *i);
  if (auto* s = std::get_if<std::string>(&value)) return bind(index, std::string_view(*s));
  return bind_null(index);
}

Result<void> Statement::bind_all(const std::vector<Value>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Placeholders count from 1, result columns from 0. The first failure ends the loop and leaves
    // the earlier values bound.
    if (auto r = bind(static_cast<int>(i + 1), values[i]); !r) return r;
  }
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

// A reset alone would keep the bindings, and the next user could run with old values; once
// cleared, an unbound placeholder is NULL. The code from sqlite3_reset only repeats a failure that
// step has already returned.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

StoreError Statement::type_error(int column, std::string_view expected) const {
  if (column < 0 || column >= column_count()) return plain_error("no such result column");
  return plain_error(std::format("column {} holds {}, expected {}", names_[static_cast<std::size_t>(column)],
                                 type_name(sqlite3_column_type(stmt_, column)), expected));
}

int Statement::type_of(int column) const {
  if (column < 0 || column >= column_count()) return 0;
  return sqlite3_column_type(stmt_, column);
}

Statement::Cell Statement::cell(int column) const {
  Cell c;
  if (column < 0 || column >= column_count()) return c;
  // The connection is used by one thread at a time (its owner's lock), so reading the column's value
  // object directly is safe and saves a round through the column interfaces per read.
  sqlite3_value* v = sqlite3_column_value(stmt_, column);
  c.type = sqlite3_value_type(v);
  if (c.type == SQLITE_INTEGER) {
    c.integer = sqlite3_value_int64(v);
  } else if (c.type == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    c.text = p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
  }
  return c;
}

bool Statement::is_integer(int column) const { return type_of(column) == SQLITE_INTEGER; }

bool Statement::is_text(int column) const { return type_of(column) == SQLITE_TEXT; }

bool Statement::is_null(int column) const { return type_of(column) == SQLITE_NULL; }

std::int64_t Statement::raw_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::raw_text(int column) const {
  // The text is fetched before its length because fetching may convert it to UTF-8, and the byte
  // count must describe the converted form. Using the count also keeps zero bytes inside the text.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

// The type is checked first because SQLite converts silently: the text "abc" would otherwise read
// as 0.
Result<std::int64_t> Statement::int64_at(int column) const {
  if (!is_integer(column)) return std::unexpected(type_error(column, "integer"));
  return raw_int64(column);
}

// Only a NULL value gives an absent result. A column that does not exist fails the null test too
// and ends as an error from int64_at.
Result<std::optional<std::int64_t>> Statement::optional_int64_at(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>{};
  auto v = int64_at(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>{*v};
}

Result<std::string> Statement::text_at(int column) const {
  if (!is_text(column)) return std::unexpected(type_error(column, "text"));
  return std::string(raw_text(column));
}

Result<std::optional<std::string>> Statement::optional_text_at(int column) const {
  if (is_null(column)) return std::optional<std::string>{};
  auto v = text_at(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>{std::move(*v)};
}

// ---- Connection ----

namespace {

// Together with std::equal_to<>, is_transparent lets the cache be searched by string_view without
// building a std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Kept behind a pointer, so moving a Connection leaves the cache and its statements where they
// are. A default-constructed or moved-from Connection has no state, and apart from handle and the
// bool test its members must not be called then.
struct Connection::State {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> cache{};
  std::uint64_t uses = 0;
};

void Connection::Close::operator()(State* s) const {
  s->cache.clear();  // finalize before closing
  // A statement owned by its Use is not in the cache; if one is still alive, sqlite3_close_v2 puts
  // off the release until it is finalized.
  sqlite3_close_v2(s->db);
  delete s;
}

Connection::~Connection() = default;

Result<Connection> Connection::open(const std::string& target, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. Its message must be read
    // before the close, and the close is still needed to release it.
    StoreError e = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  Connection c;
  c.state_.reset(new State{.db = db, .uses = 0});
  return c;
}

sqlite3* Connection::handle() const { return state_ ? state_->db : nullptr; }

// Yields the idle cached statement for the text, or compiles one. If the cached one is busy, as
// when a query runs inside a loop over the same query, the inner caller gets its own copy,
// finalized with its Use. The key is the exact text, so values written into it instead of bound
// would fill the cache with one-time entries.
Result<Use> Connection::prepare(std::string_view sql) {
  auto& cache = state_->cache;
  const std::uint64_t now = ++state_->uses;
  auto found = cache.find(sql);
  if (found != cache.end() && !found->second->in_use) {
    found->second->last_use = now;
    return Use(found->second.get());
  }
  sqlite3_stmt* stmt = nullptr;
  // The length is passed along, so the text needs no terminator. Only its first statement is
  // compiled; batches belong in exec_batch.
  const int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_of(state_->db, rc));
  }
  // Blank or comment-only text compiles without an error but yields no statement.
  if (!stmt) return std::unexpected(plain_error("empty statement"));
  if (found != cache.end()) return Use(std::make_unique<Statement>(state_->db, stmt));
  // Makes room by dropping the idle statement with the lowest last_use: with 5 (busy), 7 and 9,
  // the 7 goes. Busy ones are passed over because a Use still points to them, so if all 96 are
  // busy none is dropped and the cache grows past the limit.
  if (cache.size() >= cache_limit) {
    auto victim = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (!it->second->in_use && (victim == cache.end() || it->second->last_use < victim->second->last_use)) {
        victim = it;
      }
    }
    if (victim != cache.end()) cache.erase(victim);
  }
  auto owned = std::make_unique<Statement>(state_->db, stmt);
  owned->last_use = now;
  // The map holds pointers to statements, so this address stays valid when the map rehashes.
  Statement* raw = owned.get();
  cache.emplace(std::string(sql), std::move(owned));
  return Use(raw);
}

Result<void> Connection::run(std::string_view sql) {
  auto s = prepare(sql);
  if (!s) return std::unexpected(s.error());
  return (*s)->run();
}

// Execution stops at the first failing statement; those before it stay in effect unless an
// enclosing transaction is rolled back.
Result<void> Connection::exec_batch(const std::string& sql) {
  const int rc = sqlite3_exec(state_->db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(state_->db, rc));
  return {};
}

Result<std::string> Connection::query_text(std::string_view sql) {
  auto s = prepare(sql);
  if (!s) return std::unexpected(s.error());
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(plain_error(std::format("no row from {}", sql)));
  // text_at returns a copy, which is needed because the statement is reset on return and a view
  // into its row would no longer be valid.
  return (*s)->text_at(0);
}

Result<std::int64_t> Connection::query_int64(std::string_view sql) {
  auto s = prepare(sql);
  if (!s) return std::unexpected(s.error());
  auto row = (*s)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(plain_error(std::format("no row from {}", sql)));
  return (*s)->int64_at(0);
}

void Connection::busy_timeout(int ms) { sqlite3_busy_timeout(state_->db, ms); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }

void Connection::rollback_if_open() {
  // ROLLBACK outside a transaction is an error, and SQLite may already have rolled back by itself
  // after some failures, such as a full disk, so the state is asked first.
  if (in_transaction()) (void)run("ROLLBACK");
}

}  // namespace nimbet::sqlite
