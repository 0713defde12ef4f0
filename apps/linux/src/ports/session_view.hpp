// The session as the window shows it: the application's session handle answers every operation with
// one, and the window's session surfaces and the preferences dialog's sign-out take it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "session.hpp"

namespace nimbet::ports {

struct SessionView {
  enum class Kind : std::uint8_t { Starting, Locked, SignedOut, SigningIn, SignedIn, Unavailable };
  Kind kind = Kind::Starting;
  std::optional<std::string_view> notice;  // SignedOut only: a message key
  std::optional<DeviceCode> code;          // SigningIn only: once the service issued it

  static SessionView starting() { return {}; }
  static SessionView locked() { return {Kind::Locked, {}, {}}; }
  static SessionView signed_out(std::optional<std::string_view> notice = {}) {
    return {Kind::SignedOut, notice, {}};
  }
  static SessionView signing_in(std::optional<DeviceCode> code = {}) { return {Kind::SigningIn, {}, code}; }
  static SessionView signed_in() { return {Kind::SignedIn, {}, {}}; }
  static SessionView unavailable() { return {Kind::Unavailable, {}, {}}; }
  bool operator==(const SessionView&) const = default;
};

}  // namespace nimbet::ports
