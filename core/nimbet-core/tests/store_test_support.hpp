// Shared helpers of the store tests: temporary folders, a raw SQLite handle on a store's file, and
// small builders of records and sync operations.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "registry.hpp"
#include "store/store.hpp"

namespace nimbet::store_test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbet-store-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A plain connection to a database file, beside (or instead of) the store's own.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    sqlite3_free(message);
  }
  // The first column of the first row; absent for NULL or no row.
  std::optional<std::int64_t> integer(const std::string& sql) {
    std::optional<std::int64_t> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) out = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return out;
  }
  std::optional<std::string> text(const std::string& sql) {
    std::optional<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Every column of the one row of `table` selected by `where`, as SQLite quotes it ('text', 12, NULL),
// against the texts expected, one failure a column.
inline void expect_columns(RawDb& raw, const std::string& table, const std::string& where,
                           std::initializer_list<std::pair<std::string, std::string>> expected) {
  for (const auto& [column, quoted] : expected) {
    EXPECT_EQ(raw.text("SELECT quote(" + column + ") FROM " + table + " WHERE " + where), quoted) << column;
  }
}

inline NotificationRecord record(std::int64_t id, std::string application = "app",
                                 Priority priority = Priority::normal, std::int64_t date_millis = 1'700'000'000'000) {
  NotificationRecord r;
  r.id = id;
  r.date = millis_to_time(date_millis);
  r.application = std::move(application);
  r.event = "event " + std::to_string(id);
  r.priority = priority;
  return r;
}

inline StoreOp upsert(NotificationRecord r) {
  const std::int64_t id = r.id;
  return StoreOp{.notification = std::move(r), .entity = "notification", .op = "upsert", .id = id};
}

inline StoreOp upsert(std::int64_t id) { return upsert(record(id)); }

inline StoreOp remove(std::int64_t id) { return StoreOp{.entity = "notification", .op = "delete", .id = id}; }

// Counts the store's notifications.
struct Counter {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Subscription> subscription;

  explicit Counter(Store& store) {
    auto c = calls;
    subscription = store.subscribe(make_listener([c] { ++*c; }));
  }
  // The number of calls since the last take.
  int take() { return calls->exchange(0); }
};

inline std::shared_ptr<Store> open_file_store(const std::string& path) {
  auto s = Store::open_file(path);
  if (!s) {
    ADD_FAILURE() << to_string(s.error());
    return nullptr;
  }
  return *s;
}

inline std::shared_ptr<Store> open_memory_store() {
  auto s = Store::open_in_memory();
  if (!s) {
    ADD_FAILURE() << to_string(s.error());
    return nullptr;
  }
  return *s;
}

// The value of a store result; a failure fails the test and gives the default value.
template <class T>
T ok(std::expected<T, StoreError> r) {
  if (!r) {
    ADD_FAILURE() << to_string(r.error());
    return T{};
  }
  return std::move(*r);
}

inline std::vector<std::int64_t> ids_of(const std::vector<NotificationRecord>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

}  // namespace nimbet::store_test
