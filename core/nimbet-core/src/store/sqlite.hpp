// A small RAII layer over the SQLite 3 C API: connections that own a cache of prepared statements,
// statements with typed binding and column reads, and failures as StoreError values.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "store_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace nimbet::sqlite {

// A value bound to a "?" placeholder.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

template <typename T>
using Result = std::expected<T, StoreError>;

// The error SQLite reports for `rc` on `db`: its message and extended result code.
StoreError error_of(sqlite3* db, int rc);
// An error of this layer itself (missing row, wrong column type): no result code.
StoreError plain_error(std::string text);

// One prepared statement, owned by the cache of its connection. Reach it through a `Use`.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind_null(int index);
  Result<void> bind(int index, const std::optional<std::int64_t>& value);
  Result<void> bind(int index, const std::optional<std::string>& value);
  Result<void> bind(int index, const Value& value);
  // Binds values to ?1, ?2, ... in order.
  Result<void> bind_all(const std::vector<Value>& values);

  // Advances the statement: true when a row is ready, false when it is done.
  Result<bool> step();
  // Steps to the end, ignoring any rows.
  Result<void> run();
  // Resets the statement and clears its bindings.
  void reset();

  // The index of the result column with that name, or -1.
  int column_index(std::string_view name) const;
  int column_count() const { return static_cast<int>(names_.size()); }

  Result<std::int64_t> int64_at(int column) const;
  Result<std::optional<std::int64_t>> optional_int64_at(int column) const;
  Result<std::string> text_at(int column) const;
  Result<std::optional<std::string>> optional_text_at(int column) const;

  // SQLite's fundamental column types, as sqlite3_column_type gives them; 0 for no such column.
  enum Type : int { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };
  int type_of(int column) const;
  // One column of the current row read once: its type and, for integers and texts, its value. The
  // text stays valid until the statement steps or resets.
  struct Cell {
    int type = 0;
    std::int64_t integer = 0;
    std::string_view text;
  };
  Cell cell(int column) const;
  // Type tests (false for a column that does not exist) and unchecked reads after them.
  bool is_integer(int column) const;
  bool is_text(int column) const;
  bool is_null(int column) const;
  std::int64_t raw_int64(int column) const;
  std::string_view raw_text(int column) const;
  // The error for a column that does not hold the expected type.
  StoreError type_error(int column, std::string_view expected) const;

  bool in_use = false;
  std::uint64_t last_use = 0;

 private:
  Result<void> check_bind(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::vector<std::string> names_;
};

// Scoped use of a cached statement: the statement is reset and its bindings cleared when the use
// ends, so every user starts from a clean statement.
// A statement whose text is already in use elsewhere is prepared afresh and owned by the use.
class Use {
 public:
  explicit Use(Statement* s) : s_(s) { s_->in_use = true; }
  explicit Use(std::unique_ptr<Statement> owned) : s_(owned.get()), owned_(std::move(owned)) {}
  Use(Use&& o) noexcept : s_(std::exchange(o.s_, nullptr)), owned_(std::move(o.owned_)) {}
  Use& operator=(Use&&) = delete;
  Use(const Use&) = delete;
  ~Use() {
    if (s_ && !owned_) {
      s_->reset();
      s_->in_use = false;
    }
  }
  Statement* operator->() const { return s_; }
  Statement& operator*() const { return *s_; }

 private:
  Statement* s_;
  std::unique_ptr<Statement> owned_;
};

// One database connection with its statement cache. Closing finalizes every cached statement first.
class Connection {
 public:
  // sqlite3_open_v2 with exactly these flags; extended result codes are turned on.
  static Result<Connection> open(const std::string& target, int flags);

  Connection() = default;
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  explicit operator bool() const { return state_ != nullptr; }

  // The prepared statement for this text, prepared on first use and kept for later ones.
  Result<Use> prepare(std::string_view sql);
  // Prepares (through the cache) and runs a statement that binds nothing and returns no rows.
  Result<void> run(std::string_view sql);
  // Runs a batch of statements once, outside the cache.
  Result<void> exec_batch(const std::string& sql);
  // Runs a query that yields one text value in its first row.
  Result<std::string> query_text(std::string_view sql);
  // Runs a query that yields one integer value in its first row.
  Result<std::int64_t> query_int64(std::string_view sql);

  void busy_timeout(int ms);
  // Whether the connection is inside a transaction (autocommit off).
  bool in_transaction() const;
  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // "ROLLBACK" when a transaction is open; its own failure is ignored.
  void rollback_if_open();

  sqlite3* handle() const;

  // Distinct statement texts kept at most; the least recently used idle one goes first.
  static constexpr std::size_t cache_limit = 96;

 private:
  struct State;
  struct Close {
    void operator()(State* s) const;
  };
  std::unique_ptr<State, Close> state_;
};

}  // namespace nimbet::sqlite
