// Fuzz harness: the alert payload reader over parsed values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "alert.hpp"
#include "api/enums.hpp"
#include "property.hpp"

using nimbet::api::JsonValue;
using nimbet::fuzz::require;

namespace {

// An absent text becomes a default-constructed value instead of being left out, so the elements
// after it keep their positions.
JsonValue optional_text(const std::optional<std::string>& s) {
  return s ? JsonValue::string(*s) : JsonValue();
}

}  // namespace

// Input that parses is read as a bare id, as a payload and as an alert; the payload is then
// rebuilt as an array and read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = nimbet::api::parse_json_value(text, 64);
  if (!value) return 0;
  auto id = nimbet::u64_from_json_value(*value);
  if (id) {
    // The sign is tested before the cast, since -1 would turn into 18446744073709551615 and could
    // pass for a matching id.
    require((value->if_signed() && *value->if_signed() >= 0 &&
             static_cast<std::uint64_t>(*value->if_signed()) == *id) ||
                (value->if_unsigned() && *value->if_unsigned() == *id),
            "only a non-negative integer is a u64", text);
  }
  auto payload = nimbet::deserialize_alert_payload(*value);
  auto alert = nimbet::AlertPayload::from_value(*value);
  // The code below relies on this too: it tests only payload before dereferencing alert.
  require(payload.has_value() == alert.has_value(), "an alert comes exactly from a payload that reads", text);
  if (!payload) {
    require(!payload.error().empty(), "a refusal has a reason", text);
    return 0;
  }
  // An absent header or body must reach the alert as empty text, just like one that was given
  // empty.
  require(alert->id == payload->id && alert->title == payload->title &&
              alert->priority == payload->priority &&
              alert->header == payload->header.value_or("") && alert->body == payload->body.value_or(""),
          "the alert carries the payload", text);
  // The positional form of what was read reads to the same payload.
  JsonValue::Array positional;
  // The order carries the meaning here: id, header, title, body, priority.
  positional.push_back(JsonValue::unsigned_integer(payload->id));
  positional.push_back(optional_text(payload->header));
  positional.push_back(JsonValue::string(payload->title));
  positional.push_back(optional_text(payload->body));
  positional.push_back(JsonValue::string(std::string(nimbet::api::to_wire(payload->priority))));
  auto again = nimbet::deserialize_alert_payload(JsonValue::array(std::move(positional)));
  require(again && *again == *payload, "the positional form reads alike", text);
  return 0;
}
