// The compact JSON writer that every record writer and the parsed-value writer use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbet::api {

// Appends `text` as a JSON string: '"' and '\' escaped with a backslash; U+0008, U+000C, U+000A,
// U+000D and U+0009 as \b \f \n \r \t; other characters below U+0020 as \u00xx (lower-case hex);
// everything else, "/" and non-ASCII included, unchanged.
void append_json_string(std::string& out, std::string_view text);

// Builds one compact object: "{", members separated by ",", "}". Member names are written as
// given (they are the records' own field names, which need no escaping).
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Writes the member name and ':'; the caller then appends the value.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void string(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void integer(std::string_view name, std::int64_t value) { key(name) += std::to_string(value); }
  // A wire text of an enumeration (no escaping needed).
  void raw_string(std::string_view name, std::string_view value) {
    std::string& o = key(name);
    o += '"';
    o += value;
    o += '"';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace nimbet::api
