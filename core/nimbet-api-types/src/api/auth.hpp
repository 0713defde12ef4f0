// Sign-in, session and web hand-off records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/enums.hpp"
#include "api/validated.hpp"

namespace nimbet::api {

// Written: body of the device authorization request.
struct DeviceAuthorizeInput {
  std::optional<ShortText> label;
  bool operator==(const DeviceAuthorizeInput&) const = default;
};

// Read: answer of the device authorization request.
struct DeviceAuthorizeOutput {
  std::string device_code;
  std::int64_t expires_in = 0;
  std::int64_t interval = 0;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  bool operator==(const DeviceAuthorizeOutput&) const = default;
};

// The grant type that every token request carries.
inline constexpr std::string_view kDeviceCodeGrantType = "urn:ietf:params:oauth:grant-type:device_code";

// Written: body of a token request; grant_type is always kDeviceCodeGrantType.
struct DeviceTokenInput {
  std::string device_code;
  bool operator==(const DeviceTokenInput&) const = default;
};

// Read: answer of a granted token request.
struct DeviceTokenOutput {
  std::string access_token;
  TokenType token_type = TokenType::Bearer;
  bool operator==(const DeviceTokenOutput&) const = default;
};

// Read: answer of the session check.
struct SessionStatus {
  bool authenticated = false;
  bool operator==(const SessionStatus&) const = default;
};

// Written: body of the sign-out.
struct SignOutInput {
  std::optional<std::string> device;
  bool operator==(const SignOutInput&) const = default;
};

// Written: body of the web hand-off request.
struct WebHandoffInput {
  std::optional<WebPath> return_to;
  bool operator==(const WebHandoffInput&) const = default;
};

// Read: answer of the web hand-off request.
struct WebHandoffOutput {
  std::string handoff_url;
  bool operator==(const WebHandoffOutput&) const = default;
};

}  // namespace nimbet::api
