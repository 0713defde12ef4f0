/*
 * Turns a JSON value into an AlertPayload and from there into an Alert. deserialize_alert_payload
 * picks the reader by the kind of value: an array is read by position, an object by member name.
 * Both readers use the same helpers for the single fields and stop at the first error, which
 * travels back as text. AlertPayload::from_value gives up that text and keeps only success or
 * failure.
 */
#include "alert.hpp"

#include <array>
#include <format>
#include <utility>

namespace nimbet {

namespace {

using api::JsonValue;

template <class T>
using Read = std::expected<T, std::string>;

// Completes the error for a payload that is neither an array nor an object; the text below it
// serves arrays that end too early.
constexpr std::string_view expected_object_text = "struct AlertPayload";
constexpr std::string_view expected_array_text = "struct AlertPayload with 5 elements";

std::string invalid_type(const JsonValue& found, std::string_view expected) {
  return std::format("invalid type: {}, expected {}", api::describe_json_value(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return std::format("invalid length {}, expected {}", length, expected);
}

Read<std::string> text_from(const JsonValue& v) {
  if (const std::string* s = v.if_string()) return *s;
  return std::unexpected(invalid_type(v, "a string"));
}

// An explicit null gives the same result as a member that is left out, which keeps the empty
// optional of a fresh AlertPayload.
Read<std::optional<std::string>> optional_text_from(const JsonValue& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (const std::string* s = v.if_string()) return std::optional<std::string>(*s);
  return std::unexpected(invalid_type(v, "a string"));
}

// The first five enumerators must stay in the order of field_names, because next_field casts a
// position there to Field and visit_object casts back to index seen and field_names. Ignored is 5,
// past the end of both arrays, so it must never be used as an index.
enum class Field : std::uint8_t { Id, Header, Title, Body, Priority, Ignored };

constexpr std::array<std::string_view, 5> field_names{"id", "header", "title", "body", "priority"};

// Identifies a member name exactly (case-sensitive) as one of the fields, or as one to skip.
Field next_field(std::string_view name) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == name) return static_cast<Field>(i);
  }
  return Field::Ignored;
}

// Elements are checked in order and the length only when the next required element is needed, so a
// bad early element is reported before a short array. The reported length is the position of the
// missing required element: [7] has a valid id and gives "invalid length 2", and three good
// elements give 4.
Read<AlertPayload> visit_array(const JsonValue::Array& a) {
  AlertPayload out;
  if (a.size() < 1) return std::unexpected(invalid_length(0, expected_array_text));
  auto id = u64_from_json_value(a[0]);
  if (!id) return std::unexpected(std::move(id.error()));
  out.id = *id;
  if (a.size() > 1) {
    auto header = optional_text_from(a[1]);
    if (!header) return std::unexpected(std::move(header.error()));
    out.header = std::move(*header);
  }
  if (a.size() < 3) return std::unexpected(invalid_length(2, expected_array_text));
  auto title = text_from(a[2]);
  if (!title) return std::unexpected(std::move(title.error()));
  out.title = std::move(*title);
  if (a.size() > 3) {
    auto body = optional_text_from(a[3]);
    if (!body) return std::unexpected(std::move(body.error()));
    out.body = std::move(*body);
  }
  if (a.size() < 5) return std::unexpected(invalid_length(4, expected_array_text));
  auto priority = api::priority_from_value(a[4]);
  if (!priority) return std::unexpected(std::move(priority.error()));
  out.priority = *priority;
  // Surplus elements are refused last, after the five fields have been read without error. This
  // message carries the real size, for example 6.
  if (a.size() > 5) return std::unexpected(invalid_length(a.size(), "fewer elements"));
  return out;
}

Read<AlertPayload> visit_object(const JsonValue::Object& o) {
  AlertPayload out;
  std::array<bool, 5> seen{};
  for (const auto& [name, value] : o) {
    Field f = next_field(name);
    // Skipped before the index is formed, so unknown members may repeat and their values are not
    // looked at.
    if (f == Field::Ignored) continue;
    auto index = static_cast<std::size_t>(f);
    // A repeat is refused before its value is read. A null header also counts as seen, so a second
    // header after it is a duplicate.
    if (seen[index]) return std::unexpected(std::format("duplicate field `{}`", field_names[index]));
    seen[index] = true;
    switch (f) {
      case Field::Id: {
        auto id = u64_from_json_value(value);
        if (!id) return std::unexpected(std::move(id.error()));
        out.id = *id;
        break;
      }
      case Field::Header:
      case Field::Body: {
        auto text = optional_text_from(value);
        if (!text) return std::unexpected(std::move(text.error()));
        (f == Field::Header ? out.header : out.body) = std::move(*text);
        break;
      }
      case Field::Title: {
        auto title = text_from(value);
        if (!title) return std::unexpected(std::move(title.error()));
        out.title = std::move(*title);
        break;
      }
      case Field::Priority: {
        auto priority = api::priority_from_value(value);
        if (!priority) return std::unexpected(std::move(priority.error()));
        out.priority = *priority;
        break;
      }
      // Not reached, since ignored members are skipped above; it lets the switch name every
      // enumerator.
      case Field::Ignored: break;
    }
  }
  // Runs after all members so that their order does not matter. The first gap in this list is
  // reported: an empty object gives "missing field `id`". Header and body may be absent.
  for (Field required : {Field::Id, Field::Title, Field::Priority}) {
    auto index = static_cast<std::size_t>(required);
    if (!seen[index]) return std::unexpected(std::format("missing field `{}`", field_names[index]));
  }
  return out;
}

}  // namespace

std::expected<std::uint64_t, std::string> u64_from_json_value(const JsonValue& value) {
  if (const std::int64_t* i = value.if_signed()) {
    // The sign is tested before the cast, which would otherwise turn -1 into the largest 64-bit
    // value.
    if (*i < 0) return std::unexpected(std::format("invalid value: integer `{}`, expected u64", *i));
    return static_cast<std::uint64_t>(*i);
  }
  if (const std::uint64_t* u = value.if_unsigned()) return *u;
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<AlertPayload, std::string> deserialize_alert_payload(JsonValue value) {
  if (const JsonValue::Array* a = value.if_array()) return visit_array(*a);
  if (const JsonValue::Object* o = value.if_object()) return visit_object(*o);
  return std::unexpected(invalid_type(value, expected_object_text));
}

std::optional<Alert> AlertPayload::from_value(const JsonValue& payload) {
  auto read = deserialize_alert_payload(payload);
  if (!read) return std::nullopt;
  // An absent or null header or body becomes an empty text here, so an Alert cannot tell absent
  // from empty.
  return Alert{
      .id = read->id,
      .header = std::move(read->header).value_or(std::string()),
      .title = std::move(read->title),
      .body = std::move(read->body).value_or(std::string()),
      .priority = read->priority,
  };
}

}  // namespace nimbet
