// Device-code sign-in (OAuth 2.0 Device Authorization Grant) and sign-out: the authorization request,
// the check of the approval address, the token poll, the take-over of the issued token and the local
// clean-up of a sign-out.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth.hpp"
#include "error.hpp"
#include "task/task.hpp"

namespace nimbet {

class Nimbet;

// The device label sent with the authorization: the device name cleaned to at most this many characters.
inline constexpr std::size_t device_label_chars = 100;

// An address split into its scheme, its host and what follows the authority (path, query, fragment;
// the port belongs to the authority).
struct ParsedUrl {
  std::string_view scheme;
  std::string_view host;
  std::string_view rest;
  bool operator==(const ParsedUrl&) const = default;
};

// The scheme is the non-empty text before the first ":" (an ASCII letter, then ASCII letters, digits,
// "+", "-" and "."); the text after it, up to the first "?" or "#", must begin with "//". The host is
// the authority (up to the next "/") after its last "@", inside "[...]" for a bracketed address, else
// up to the first ":"; it must not be empty. Absent when any of this fails. The views point into
// `address`.
std::optional<ParsedUrl> parse_url(std::string_view address);

// The address itself when it can be opened in the browser: it parses, and its scheme is https (in any
// letter case), or http when plain-text addresses are allowed. Otherwise SerializationFailure
// "unusable verification URL". No I/O.
NimbetResult<std::string> check_verification_url(std::string_view address,
                                                                bool allow_plaintext);

// POST /auth/device with the device name as label (cleaned to 100 characters, left out when nothing is
// left), without bearer.
Task<NimbetResult<api::DeviceAuthorizeOutput>> authorize_device(
    std::shared_ptr<Nimbet> core, std::optional<std::string> device_name);

// The timing of one token poll, in seconds: the interval (at least 1) and the longest total wait.
struct GrantPollTiming {
  std::uint64_t interval = 1;
  std::uint64_t limit = 0;
};
GrantPollTiming grant_poll_timing(const api::DeviceAuthorizeOutput& authorization);

// Polls POST /auth/token after every wait until the grant is approved, then adopts the token and
// resets the local state for the new account. Only the sum of the waits counts towards the code's
// lifetime; authorization pending, throttling (whose hint replaces the next wait) and transport
// failures keep the poll going; any other failure ends it. Destroying the task stops it at its wait.
Task<NimbetResult<>> await_device_grant(std::shared_ptr<Nimbet> core,
                                                          api::DeviceAuthorizeOutput authorization);

// Saves the token in the credential store, then puts it into the bearer slot. A failed save is
// CredentialStoreFailure and leaves the slot alone; the token's session is ended at the service first
// (DELETE /auth/session with it, the answer dropped), since nothing keeps the token.
Task<NimbetResult<>> adopt_token(std::shared_ptr<Nimbet> core, std::string token);

// Ends the session at the service (DELETE /auth/session with this desktop's registered device, its
// outcome dropped), then forgets the token, the cached account, billing, quiet window and alert
// destination, and resets the account state. Only a failed clear of the credential store is reported,
// as CredentialStoreFailure; the other steps run regardless.
//
// The local clean-up belongs to the token the sign-out started with: when a newer sign-in put another
// token into the slot meanwhile, that session's token, credential and local state are left alone.
Task<NimbetResult<>> sign_out(std::shared_ptr<Nimbet> core);

}  // namespace nimbet
