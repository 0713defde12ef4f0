// The store's schema, its migration, and the connections it is reached through.
#pragma once

#include <cstdint>
#include <string>

#include "store/sqlite.hpp"

namespace nimbet {

inline constexpr std::int64_t SCHEMA_VERSION = 2;

// Flags of the read-write connection: READWRITE | CREATE | URI | NOMUTEX.
inline constexpr int writer_open_flags = 0x8046;
// Flags of the read-only connection: READONLY | URI | NOMUTEX.
inline constexpr int reader_open_flags = 0x8041;
inline constexpr int busy_timeout_ms = 5000;

// Brings the schema of the read-write connection to SCHEMA_VERSION. Version 0 and 2 keep their data
// (missing tables and columns are added); any other version loses every table and view first.
sqlite::Result<void> migrate(sqlite::Connection& writer);

// Opens the read-only connection to a path or URI (query_only, busy timeout).
sqlite::Result<sqlite::Connection> open_reader(const std::string& target);

}  // namespace nimbet
