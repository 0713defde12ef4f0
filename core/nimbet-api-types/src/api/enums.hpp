// The closed enumerations of the service API and their wire texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbet::api {

// Notification priority; shared by the service records and the core.
enum class Priority : std::uint8_t { very_low, moderate, normal, high, emergency };

// The machine-readable reason of a problem document.
enum class ProblemCode : std::uint8_t {
  access_denied,
  authorization_pending,
  destination_limit_reached,
  expired_token,
  interactive_login_required,
  invalid_api_key,
  invalid_credentials,
  invalid_grant,
  invalid_idempotency_key,
  invalid_parameters,
  invalid_provider_key,
  invalid_token,
  not_found,
  pause_not_clearable,
  server_error,
  throttled,
  unsupported_media_type,
};

// A notification sound of the service. The core's own sound list orders the last two the other way
// round (chime, bleep): convert between the two by name, never by ordinal.
enum class Sound : std::uint8_t { elysium, rezso, vibrate, none, bidi, beep, bleep, chime };

// The kind of a delivery destination. "unknown" is an ordinary wire text, not a fallback.
enum class DestinationType : std::uint8_t {
  unknown,
  ios,
  mac,
  android,
  linux,
  windows,
  web,
  slack,
  discord,
  telegram,
  forward,
  email,
  webhook,
  teams,
  pagerduty,
  jsm_ops,
  mattermost,
  rocketchat,
};

// The platform of a registering device.
enum class DevicePlatform : std::uint8_t { ios, mac, android, linux, windows };

// The distribution variant of a mac application.
enum class MacVariant : std::uint8_t { app_store, developer_id };

// The token type of a token answer; the wire text is "Bearer" with its capital B.
enum class TokenType : std::uint8_t { Bearer };

// When the next sync page is to be pulled.
enum class NextPullWhen : std::uint8_t { immediately, withheld, routinely };

// The kind of application that registers as a destination. A mac application carries its
// distribution variant, so the two mac kinds are separate values. Not a wire enumeration: it maps
// onto the registration body's `DevicePlatform` and optional `MacVariant`.
enum class AppType : std::uint8_t { ios, mac_app_store, mac_developer_id, android, linux, windows };

DevicePlatform device_platform(AppType t);
std::optional<MacVariant> mac_variant(AppType t);

// Wire texts of every wire enumeration, in ordinal (declaration) order.
template <class E>
struct EnumWire;

template <>
struct EnumWire<Priority> {
  static constexpr std::string_view name = "Priority";
  static constexpr std::array<std::string_view, 5> texts{"very_low", "moderate", "normal", "high",
                                                         "emergency"};
};

template <>
struct EnumWire<ProblemCode> {
  static constexpr std::string_view name = "ProblemCode";
  static constexpr std::array<std::string_view, 17> texts{
      "access_denied",         "authorization_pending",   "destination_limit_reached",
      "expired_token",         "interactive_login_required", "invalid_api_key",
      "invalid_credentials",   "invalid_grant",           "invalid_idempotency_key",
      "invalid_parameters",    "invalid_provider_key",    "invalid_token",
      "not_found",             "pause_not_clearable",     "server_error",
      "throttled",             "unsupported_media_type",
  };
};

template <>
struct EnumWire<Sound> {
  static constexpr std::string_view name = "Sound";
  static constexpr std::array<std::string_view, 8> texts{"elysium", "rezso", "vibrate", "none",
                                                         "bidi",    "beep",  "bleep",   "chime"};
};

template <>
struct EnumWire<DestinationType> {
  static constexpr std::string_view name = "DestinationType";
  static constexpr std::array<std::string_view, 18> texts{
      "unknown", "ios",      "mac",   "android", "linux",     "windows",
      "web",     "slack",    "discord", "telegram", "forward", "email",
      "webhook", "teams",    "pagerduty", "jsm_ops", "mattermost", "rocketchat",
  };
};

template <>
struct EnumWire<DevicePlatform> {
  static constexpr std::string_view name = "DevicePlatform";
  static constexpr std::array<std::string_view, 5> texts{"ios", "mac", "android", "linux", "windows"};
};

template <>
struct EnumWire<MacVariant> {
  static constexpr std::string_view name = "MacVariant";
  static constexpr std::array<std::string_view, 2> texts{"app_store", "developer_id"};
};

template <>
struct EnumWire<TokenType> {
  static constexpr std::string_view name = "TokenType";
  static constexpr std::array<std::string_view, 1> texts{"Bearer"};
};

template <>
struct EnumWire<NextPullWhen> {
  static constexpr std::string_view name = "NextPullWhen";
  static constexpr std::array<std::string_view, 3> texts{"immediately", "withheld", "routinely"};
};

template <class E>
concept WireEnum = requires { EnumWire<E>::texts; };

// The bare wire text of a variant (no quotation marks).
template <WireEnum E>
constexpr std::string_view to_wire(E value) {
  return EnumWire<E>::texts[static_cast<std::size_t>(value)];
}

// The variant whose wire text is exactly `text` (case-sensitive, whole, no trimming).
template <WireEnum E>
constexpr std::optional<E> from_wire(std::string_view text) {
  const auto& texts = EnumWire<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The text form of a priority and of a problem code: the bare wire text.
inline std::string_view fmt(Priority p) { return to_wire(p); }
inline std::string_view fmt(ProblemCode c) { return to_wire(c); }

// "unknown variant `{text}`, expected {list}" where the list is "`a`", "`a` or `b`" or
// "one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> wire_texts);

template <WireEnum E>
std::string unknown_variant_message(std::string_view text) {
  return unknown_variant_message(text, std::span<const std::string_view>(EnumWire<E>::texts));
}

}  // namespace nimbet::api
