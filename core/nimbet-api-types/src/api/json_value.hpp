// An already-parsed JSON value, its iterative parser and its compact writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/enums.hpp"

namespace nimbet::api {

// One JSON value. Numbers keep their exact integer value when the literal is an integer that fits
// a signed or an unsigned 64-bit integer (signed preferred); a literal with a fraction or an
// exponent, or an integer outside both ranges, is `floating` (its value as a double). Object members
// keep their order and duplicates.
//
// Destroying a value is iterative, so even a very deep value cannot overflow the stack when it goes
// away. Copying and comparing recurse; values from parse_json_value are bounded by its depth limit.
class JsonValue {
 public:
  enum class Kind : std::uint8_t { null, boolean, signed_integer, unsigned_integer, floating, string, array, object };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  static JsonValue boolean(bool b) { return JsonValue(Storage(std::in_place_index<1>, b)); }
  static JsonValue integer(std::int64_t i) { return JsonValue(Storage(std::in_place_index<2>, i)); }
  static JsonValue unsigned_integer(std::uint64_t u) { return JsonValue(Storage(std::in_place_index<3>, u)); }
  static JsonValue floating(double d) { return JsonValue(Storage(std::in_place_index<4>, d)); }
  static JsonValue string(std::string s) { return JsonValue(Storage(std::in_place_index<5>, std::move(s))); }
  static JsonValue array(Array a = {}) { return JsonValue(Storage(std::in_place_index<6>, std::move(a))); }
  static JsonValue object(Object o = {}) { return JsonValue(Storage(std::in_place_index<7>, std::move(o))); }

  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  ~JsonValue();

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_number() const {
    return kind() == Kind::signed_integer || kind() == Kind::unsigned_integer || kind() == Kind::floating;
  }

  // Each accessor returns nullptr unless the value is of that kind.
  const bool* if_bool() const { return std::get_if<1>(&storage_); }
  const std::int64_t* if_signed() const { return std::get_if<2>(&storage_); }
  const std::uint64_t* if_unsigned() const { return std::get_if<3>(&storage_); }
  const double* if_floating() const { return std::get_if<4>(&storage_); }
  const std::string* if_string() const { return std::get_if<5>(&storage_); }
  const Array* if_array() const { return std::get_if<6>(&storage_); }
  const Object* if_object() const { return std::get_if<7>(&storage_); }
  std::string* if_string() { return std::get_if<5>(&storage_); }
  Array* if_array() { return std::get_if<6>(&storage_); }
  Object* if_object() { return std::get_if<7>(&storage_); }

  // The value of the first member named `name` of an object; nullptr for other kinds or no member.
  const JsonValue* find(std::string_view name) const;

  bool operator==(const JsonValue& other) const { return storage_ == other.storage_; }

 private:
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;
  explicit JsonValue(Storage s) : storage_(std::move(s)) {}
  friend void take_children(JsonValue& v, std::vector<JsonValue>& out);
  Storage storage_;
};

// Parses one whole JSON text (white space around it is space, tab, line feed and carriage return
// only; anything after the value fails with "trailing characters"). Iterative: no recursion at any
// depth. Arrays and objects may nest up to `max_depth` levels (the outermost container is level 1);
// a container at level max_depth + 1 fails with "recursion limit exceeded". Strings must be valid
// UTF-8. Errors read "{reason} at line {L} column {C}".
std::expected<JsonValue, std::string> parse_json_value(std::string_view text, std::size_t max_depth);

// Compact text of a value (no white space; strings escaped like every writer here; a floating
// number in its shortest round-trip form, non-finite ones as null). Iterative.
std::string write_json_value(const JsonValue& value);
void write_json_value(std::string& out, const JsonValue& value);

// How a value is named in reading errors: "null", "boolean `true`", "integer `5`",
// "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const JsonValue& value);

// Reads a `Priority` from a parsed value: a string holding exactly a wire text, or an object with
// exactly one member whose name is a wire text and whose value is null. Errors: the unknown-variant
// text; "invalid type: {found}, expected string or map" for other kinds; "invalid value: map,
// expected map with a single key" for an object of another size; "invalid type: {found}, expected
// unit" for a member value that is not null.
std::expected<Priority, std::string> priority_from_value(const JsonValue& value);

}  // namespace nimbet::api
