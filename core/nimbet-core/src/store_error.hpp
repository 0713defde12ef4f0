// The error of the SQLite layer: its text and, when SQLite itself failed, the extended result code.
#pragma once

#include <format>
#include <optional>
#include <string>

namespace nimbet {

struct StoreError {
  std::string text;
  std::optional<int> code;  // SQLite extended result code

  bool operator==(const StoreError&) const = default;
  // The SQLite primary result code (the low byte of the extended one).
  std::optional<int> primary_code() const {
    if (!code) return std::nullopt;
    return *code & 0xff;
  }
};

// "store error: {}".
inline std::string to_string(const StoreError& e) { return std::format("store error: {}", e.text); }

}  // namespace nimbet
