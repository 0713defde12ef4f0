// Live alerts: the core's record of a notification delivered live, its listener interface, and the
// reader of the live channel's alert payload.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/enums.hpp"
#include "api/json_value.hpp"

namespace nimbet {

// One notification delivered live; header and body are empty when the service sent none.
struct Alert {
  std::uint64_t id = 0;
  std::string header;
  std::string title;
  std::string body;
  api::Priority priority = api::Priority::normal;
  bool operator==(const Alert&) const = default;
};

// Receives every live alert; each listener gets its own copy.
class AlertListener {
 public:
  virtual ~AlertListener() = default;
  virtual void alert(Alert alert) = 0;
};

// The payload of an "alert" event, in its declared order: id, header, title, body, priority. Read from
// an object (members by name, unknown ones skipped, a repeated one refused) or from an array of exactly
// these five elements.
struct AlertPayload {
  std::uint64_t id = 0;
  std::optional<std::string> header;
  std::string title;
  std::optional<std::string> body;
  api::Priority priority = api::Priority::normal;
  bool operator==(const AlertPayload&) const = default;

  // The alert of a payload, or nothing when the payload does not read (the reason is dropped).
  static std::optional<Alert> from_value(const api::JsonValue& payload);
};

// Reads a payload; the error is the reader's text ("missing field `title`", ...).
std::expected<AlertPayload, std::string> deserialize_alert_payload(api::JsonValue value);

// A non-negative JSON integer. A negative one is an invalid value; a number with a fraction or an
// exponent (even a whole one) and every other kind of value are invalid types.
std::expected<std::uint64_t, std::string> u64_from_json_value(const api::JsonValue& value);

}  // namespace nimbet
