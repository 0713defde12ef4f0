/*
 * Holds the sign-in state behind one mutex and changes it by replacing the whole SessionState, so
 * a code or reason of the previous state does not linger. An attempt starts with begin_sign_in,
 * whose generation the caller hands back to code_issued and sign_in_failed. Operations return a
 * copy taken under the lock, so what the caller shows is the state that very call left.
 */
#include "session.hpp"

namespace nimbet {

std::string_view to_string(SignOutReason reason) {
  switch (reason) {
    case SignOutReason::CredentialsUnreadable: return "credentials_unreadable";
    case SignOutReason::SessionRejected: return "session_rejected";
    case SignOutReason::GrantExpired: return "grant_expired";
    case SignOutReason::GrantDeclined: return "grant_declined";
    case SignOutReason::Offline: return "offline";
    case SignOutReason::SignInFailed: return "sign_in_failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new reason is not handled.
  return "sign_in_failed";
}

SignOutReason sign_out_reason_for(const NimbetError& error) {
  switch (error.kind) {
    case NimbetError::Kind::ExpiredToken: return SignOutReason::GrantExpired;
    case NimbetError::Kind::AccessDenied: return SignOutReason::GrantDeclined;
    case NimbetError::Kind::TransportFailure: return SignOutReason::Offline;
    default: return SignOutReason::SignInFailed;
  }
}

std::shared_ptr<Session> Session::create() { return std::make_shared<Session>(); }

SessionState Session::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

SessionState Session::credentials_loaded(RestoreOutcome outcome) {
  std::lock_guard lock(mutex_);
  // A restore result that arrives after the state has moved on must not overwrite it.
  if (state_.kind == SessionState::Kind::Starting) {
    switch (outcome) {
      case RestoreOutcome::Found: state_ = SessionState::signed_in(); break;
      case RestoreOutcome::Missing: state_ = SessionState::signed_out(); break;
      // Staying in Starting lets a later call, once the credential can be read, still decide the
      // state.
      case RestoreOutcome::Locked: break;
      case RestoreOutcome::Unreadable:
        state_ = SessionState::signed_out(SignOutReason::CredentialsUnreadable);
        break;
    }
  }
  return state_;
}

std::optional<std::uint64_t> Session::begin_sign_in() {
  std::lock_guard lock(mutex_);
  // Starting is refused too, so no attempt can begin before the stored credential has been dealt
  // with.
  if (state_.kind != SessionState::Kind::SignedOut) return std::nullopt;
  state_ = SessionState::authorizing();
  // Incremented before it is returned: the first attempt gets 1, and 0 belongs to no attempt.
  return ++generation_;
}

SessionState Session::code_issued(std::uint64_t generation, std::string user_code,
                                  std::string verification_uri) {
  std::lock_guard lock(mutex_);
  // Both tests are needed. Cancelling leaves the generation as it is, so the kind stops a late
  // code after a cancel; if attempt 2 has begun since, the kind matches again and only the
  // generation stops the code of attempt 1.
  if (state_.kind == SessionState::Kind::Authorizing && generation == generation_) {
    state_ = SessionState::authorizing(DeviceCode{std::move(user_code), std::move(verification_uri)});
  }
  return state_;
}

SessionState Session::signed_in() {
  std::lock_guard lock(mutex_);
  state_ = SessionState::signed_in();
  return state_;
}

SessionState Session::sign_in_failed(std::uint64_t generation, const NimbetError& error) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) state_ = SessionState::signed_out(sign_out_reason_for(error));
  return state_;
}

SessionState Session::cancel_sign_in() {
  std::lock_guard lock(mutex_);
  state_ = SessionState::signed_out();
  return state_;
}

SessionState Session::sign_out() {
  std::lock_guard lock(mutex_);
  state_ = SessionState::signed_out();
  return state_;
}

SessionState Session::session_rejected() {
  std::lock_guard lock(mutex_);
  // Of several rejected requests only the first changes the state, and a late rejection does not
  // disturb a new attempt in Authorizing.
  if (state_.kind == SessionState::Kind::SignedIn) {
    state_ = SessionState::signed_out(SignOutReason::SessionRejected);
  }
  return state_;
}

}  // namespace nimbet
