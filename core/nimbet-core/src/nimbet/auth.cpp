/*
 * Signs the desktop in by device authorization and signs it out again. `authorize_device` obtains
 * a device code, `await_device_grant` polls with it until a token, a final error or expiry, and
 * `adopt_token` puts the token into the credential store and then into the bearer slot. `sign_out`
 * tells the service, empties the slot and the credential store, and then clears the account's
 * local state. A sign-in may complete during its waits, so it looks at the slot again after them.
 * The URL helpers check an address before it is opened.
 */
#include "nimbet/auth.hpp"

#include <limits>
#include <utility>

#include "endpoints.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/exchange.hpp"
#include "requests.hpp"
#include "responses.hpp"

namespace nimbet {

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only `a`, so `lower` must already be in lower case: "HTTPS" matches "https".
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The test subtracts instead of adding, so it cannot overflow itself. A wrapped sum would look
// small and pass the expiry check in `await_device_grant`.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > u64_max - a ? u64_max : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The test for zero keeps the division defined.
  return a != 0 && b > u64_max / a ? u64_max : a * b;
}

// Whether a sign-in stored a token other than `started_with` (none: any token) since a sign-out began.
bool newer_token_in_slot(const BearerSlot& slot, const std::optional<std::string>& started_with) {
  BearerState now = slot.state();
  return now.kind == BearerState::Kind::Token && (!started_with || now.token != *started_with);
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = address.substr(0, colon);
  if (!ascii_alpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const std::string_view after = address.substr(colon + 1);
  // Query and fragment are cut off first, so that an '@' or '/' inside them is not taken for a
  // part of the authority.
  const std::string_view hierarchy = after.substr(0, after.find_first_of("?#"));
  if (!hierarchy.starts_with("//")) return std::nullopt;
  const std::string_view tail = hierarchy.substr(2);
  const std::string_view authority = tail.substr(0, tail.find('/'));
  // The last '@' ends the user information: "a@b@h" has the host "h".
  const std::size_t at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host;
  // A bracketed IPv6 host contains colons itself, so it ends at the bracket: "[::1]:80" gives
  // "::1".
  if (host_port.starts_with('[')) {
    const std::string_view inner = host_port.substr(1);
    host = inner.substr(0, inner.find(']'));
  } else {
    host = host_port.substr(0, host_port.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return ParsedUrl{.scheme = scheme, .host = host, .rest = address.substr(colon + 3 + authority.size())};
}

NimbetResult<std::string> check_verification_url(std::string_view address,
                                                                bool allow_plaintext) {
  auto parsed = parse_url(address);
  // The address goes to the desktop's URI launcher: a scheme other than the web's could start any
  // handler the desktop has registered.
  bool web = parsed && (equals_ascii_nocase(parsed->scheme, "https") ||
                        (allow_plaintext && equals_ascii_nocase(parsed->scheme, "http")));
  if (!web) return std::unexpected(NimbetError::serialization_failure("unusable verification URL"));
  return std::string(address);
}

Task<NimbetResult<api::DeviceAuthorizeOutput>> authorize_device(
    std::shared_ptr<Nimbet> core, std::optional<std::string> device_name) {
  api::DeviceAuthorizeInput input;
  // A name that is absent or blank after cleaning leaves the label unset.
  if (auto label = clamp_label(std::move(device_name), device_label_chars)) {
    // At most 100 characters: always a valid short text.
    if (auto text = api::ShortText::from_str(*label)) input.label = std::move(*text);
  }
  const RequestSpec spec{.endpoint = endpoints::device_authorize};
  auto request = encode_request(core->state().config, spec, input);
  auto answer = co_await exchange(core->state().http, std::move(request));
  co_return decode_answer<api::DeviceAuthorizeOutput>(std::move(answer));
}

// Bounds the service's numbers before the unsigned casts, which would turn a negative one into a
// huge one. An interval below 1 becomes 1, so polling always pauses. A negative lifetime becomes
// 0, which ends the wait before the first request.
GrantPollTiming grant_poll_timing(const api::DeviceAuthorizeOutput& authorization) {
  GrantPollTiming t;
  t.interval = authorization.interval < 1 ? 1 : static_cast<std::uint64_t>(authorization.interval);
  t.limit = authorization.expires_in < 0 ? 0 : static_cast<std::uint64_t>(authorization.expires_in);
  return t;
}

// Waits before each poll, the first included. With an interval of 5 and a limit of 12 it polls at
// 5 and 10; the next poll would fall at 15, so it reports expiry at once instead of sleeping
// again. `elapsed` adds up the waits alone.
Task<NimbetResult<>> await_device_grant(std::shared_ptr<Nimbet> core,
                                                          api::DeviceAuthorizeOutput authorization) {
  const GrantPollTiming timing = grant_poll_timing(authorization);
  std::uint64_t elapsed = 0;
  std::uint64_t wait = timing.interval;
  std::string token;
  for (;;) {
    const std::uint64_t next = saturating_add(elapsed, wait);
    if (next > timing.limit) {
      co_return std::unexpected(NimbetError::expired_token("device code expired before approval"));
    }
    co_await core->state().timer->sleep(saturating_mul(wait, 1000));
    elapsed = next;
    // A longer wait asked for by throttling holds for one round only.
    wait = timing.interval;

    const RequestSpec spec{.endpoint = endpoints::device_token};
    auto request =
        encode_request(core->state().config, spec, api::DeviceTokenInput{authorization.device_code});
    auto answer =
        decode_answer<api::DeviceTokenOutput>(co_await exchange(core->state().http, std::move(request)));
    if (answer) {
      token = std::move(answer->access_token);
      break;
    }
    // A lost connection says nothing about the approval, so it is treated like a pending one and
    // polling goes on. Errors not listed here are final.
    switch (answer.error().kind) {
      case NimbetError::Kind::AuthorizationPending:
      case NimbetError::Kind::TransportFailure:
        continue;
      case NimbetError::Kind::Throttled:
        wait = answer.error().retry_after.value_or(timing.interval);
        // A wait of 0 would leave `elapsed` where it is, and the loop might never reach the limit.
        if (wait == 0) wait = 1;
        continue;
      default:
        co_return std::unexpected(std::move(answer.error()));
    }
  }
  auto adopted = co_await adopt_token(core, std::move(token));
  // The account state is reset only once the token is stored; a failed save leaves it as it was.
  if (!adopted) co_return adopted;
  core->state().reset_for_new_account();
  co_return success();
}

Task<NimbetResult<>> adopt_token(std::shared_ptr<Nimbet> core, std::string token) {
  std::shared_ptr<CredentialStore> credentials = core->state().bearer.credentials();
  // The token is not moved here, because both outcomes below still need it. The slot is set only
  // after a successful save, so a failure leaves its content alone.
  auto saved = co_await credentials->save(token);
  if (!saved) {
    // Nobody will ever send this token again: end its session at the service, whatever it answers.
    RequestSpec spec{.endpoint = endpoints::sign_out, .bearer = std::move(token)};
    (void)expect_answer(
        co_await exchange(core->state().http, request_without_body(core->state().config, spec)));
    co_return std::unexpected(NimbetError::credential_store_failure(std::move(saved.error().text)));
  }
  core->state().bearer.set_token(std::move(token));
  co_return success();
}

// Without a token the service is not asked, but the local clearing still runs. Only a failure to
// clear the credential store is reported.
Task<NimbetResult<>> sign_out(std::shared_ptr<Nimbet> core) {
  std::optional<std::string> started_with;
  if (auto token = co_await core->bearer_token()) {
    started_with = std::move(*token);
    auto device = core->state().registration.with([](const std::optional<RegisteredDestination>& r) {
      return r ? std::optional<std::string>(r->device_id) : std::nullopt;
    });
    RequestSpec spec{.endpoint = endpoints::sign_out, .bearer = *started_with};
    const Config& config = core->state().config;
    RequestResult request = device ? encode_request(config, spec, api::SignOutInput{std::move(device)})
                                   : request_without_body(config, spec);
    // The service's answer changes nothing here: the local sign-out goes on whatever it says.
    (void)expect_answer(co_await exchange(core->state().http, std::move(request)));
  }

  // A sign-in that completed while the service was asked owns the slot, the credential store and the
  // local state now.
  if (newer_token_in_slot(core->state().bearer, started_with)) co_return success();
  // Keep this free of any co_await after the check above: a sign-in completing in between would
  // lose its token here.
  core->state().bearer.clear_token();

  std::shared_ptr<CredentialStore> credentials = core->state().bearer.credentials();
  auto cleared = co_await credentials->clear();
  NimbetResult<> result;
  if (!cleared) {
    // Kept for the end instead of returned, so that the cached rows and the account state are
    // still cleared.
    result = std::unexpected(NimbetError::credential_store_failure(std::move(cleared.error().text)));
  }
  // The slot was emptied above; a token in it now comes from a sign-in that completed meanwhile, and the
  // reset below would wipe that account's fresh state.
  if (core->state().bearer.is_set()) co_return result;

  (void)core->state().store->clear_account();
  (void)core->state().store->clear_billing();
  (void)core->state().store->clear_quiet_window();
  core->state().forget_alert_destination();
  core->state().reset_account_state(AccountReset::SignOut);
  co_return result;
}

}  // namespace nimbet
