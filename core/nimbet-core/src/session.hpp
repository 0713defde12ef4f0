// Where the user stands with signing in: the sign-in session state machine.
//
// `Session` performs no I/O and calls no listener: every operation returns the state it leaves and the
// caller shows it. The generation ties a device-code sign-in attempt to the state, so that reports of a
// cancelled or replaced attempt are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace nimbet {

// Why the session was signed out; the application's notice key is "session_notice_" + to_string(reason).
enum class SignOutReason : std::uint8_t {
  CredentialsUnreadable,
  SessionRejected,
  GrantExpired,
  GrantDeclined,
  Offline,
  SignInFailed,
};

// The snake-case name: "credentials_unreadable", "session_rejected", ...
std::string_view to_string(SignOutReason reason);

// The reason of a failed sign-in: ExpiredToken gives GrantExpired, AccessDenied GrantDeclined,
// TransportFailure Offline, every other kind SignInFailed.
SignOutReason sign_out_reason_for(const NimbetError& error);

// The user code and the verification address of a device authorization.
struct DeviceCode {
  std::string user_code;
  std::string verification_uri;
  bool operator==(const DeviceCode&) const = default;
};

struct SessionState {
  enum class Kind : std::uint8_t { Starting, SignedOut, Authorizing, SignedIn };
  Kind kind = Kind::Starting;
  std::optional<SignOutReason> reason = std::nullopt;  // SignedOut only; absent: nothing to report
  std::optional<DeviceCode> code = std::nullopt;       // Authorizing only; absent until the service issued it

  static SessionState starting() { return {}; }
  static SessionState signed_out(std::optional<SignOutReason> r = std::nullopt) {
    return {.kind = Kind::SignedOut, .reason = r};
  }
  static SessionState authorizing(std::optional<DeviceCode> c = std::nullopt) {
    return {.kind = Kind::Authorizing, .code = std::move(c)};
  }
  static SessionState signed_in() { return {.kind = Kind::SignedIn}; }
  bool operator==(const SessionState&) const = default;
};

// What reading the stored credential at start-up gave.
enum class RestoreOutcome : std::uint8_t { Found, Missing, Locked, Unreadable };

class Session {
 public:
  // Starting, generation 0.
  static std::shared_ptr<Session> create();
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SessionState snapshot() const;

  // Only while Starting: Found signs in, Missing signs out, Unreadable signs out with
  // CredentialsUnreadable, Locked stays Starting. In any other state nothing changes.
  SessionState credentials_loaded(RestoreOutcome outcome);
  // From SignedOut (with or without a reason): Authorizing without a code, and the new generation.
  // In any other state nothing changes and no attempt starts.
  std::optional<std::uint64_t> begin_sign_in();
  // While Authorizing under the current generation: stores (or replaces) the code; else ignored.
  SessionState code_issued(std::uint64_t generation, std::string user_code, std::string verification_uri);
  // SignedIn, whatever the state was.
  SessionState signed_in();
  // Under the current generation, in any state: SignedOut with the reason of the error; else ignored.
  SessionState sign_in_failed(std::uint64_t generation, const NimbetError& error);
  // SignedOut without a reason, whatever the state was.
  SessionState cancel_sign_in();
  SessionState sign_out();
  // Only while SignedIn: SignedOut with SessionRejected.
  SessionState session_rejected();

 private:
  mutable std::mutex mutex_;
  SessionState state_;
  std::uint64_t generation_ = 0;
};

}  // namespace nimbet
