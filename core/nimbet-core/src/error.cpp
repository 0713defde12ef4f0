/*
 * Builds the core's single error type from the service's problems and from transport, WebSocket,
 * store and validation errors, and renders it as text. Service problems go through one table from
 * code text to kind, while the other sources are reduced to their display text under a fixed kind.
 * The factories start from `of` and add just the extra field their kind carries. Callers then
 * branch on `kind`, on `is_auth_failure`, or print the result of `to_string`.
 */
#include "error.hpp"

#include <array>
#include <format>
#include <utility>

namespace nimbet {

namespace {

using Kind = NimbetError::Kind;

// The problem codes that name a kind; compared byte for byte.
constexpr std::array<std::pair<std::string_view, Kind>, 17> problem_codes{{
    {"access_denied", Kind::AccessDenied},
    {"authorization_pending", Kind::AuthorizationPending},
    {"destination_limit_reached", Kind::DestinationLimitReached},
    {"expired_token", Kind::ExpiredToken},
    {"interactive_login_required", Kind::InteractiveLoginRequired},
    {"invalid_api_key", Kind::InvalidApiKey},
    {"invalid_credentials", Kind::InvalidCredentials},
    {"invalid_grant", Kind::InvalidGrant},
    {"invalid_idempotency_key", Kind::InvalidIdempotencyKey},
    {"invalid_parameters", Kind::InvalidParameters},
    {"invalid_provider_key", Kind::InvalidProviderKey},
    {"invalid_token", Kind::InvalidToken},
    {"not_found", Kind::NotFound},
    {"pause_not_clearable", Kind::PauseNotClearable},
    {"server_error", Kind::ServerError},
    {"throttled", Kind::Throttled},
    {"unsupported_media_type", Kind::UnsupportedMediaType},
}};

}  // namespace

// Leaves `code`, `invalid_params` and `retry_after` at their defaults. Equality compares every
// field, so a factory that filled one for the wrong kind would make otherwise equal errors differ.
NimbetError NimbetError::of(Kind kind, std::string text) {
  NimbetError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

NimbetError NimbetError::invalid_parameters(std::string detail, std::vector<api::InvalidParam> params) {
  NimbetError e = of(Kind::InvalidParameters, std::move(detail));
  e.invalid_params = std::move(params);
  return e;
}

// An empty `retry_after` means that no waiting time is known, which is different from zero
// seconds.
NimbetError NimbetError::throttled(std::string detail, std::optional<std::uint64_t> retry_after) {
  NimbetError e = of(Kind::Throttled, std::move(detail));
  e.retry_after = retry_after;
  return e;
}

// Keeps the code beside the detail, since the kind alone no longer says which problem the service
// reported.
NimbetError NimbetError::unrecognized_problem(std::string code, std::string detail) {
  NimbetError e = of(Kind::UnrecognizedProblem, std::move(detail));
  e.code = std::move(code);
  return e;
}

NimbetError NimbetError::from_conversion(const api::ConversionError& e) {
  return invalid_parameters(e.message);
}

// Only the text survives: the original error's type and fields cannot be recovered from the
// result. WebSocket errors get the same kind, so callers cannot tell the two apart by `kind`.
NimbetError NimbetError::from_transport_error(const TransportError& e) {
  return transport_failure(to_string(e));
}

NimbetError NimbetError::from_ws_error(const WsError& e) { return transport_failure(to_string(e)); }

NimbetError NimbetError::from_store_error(const StoreError& e) { return storage_failure(to_string(e)); }

// Goes back through the code's text so that a parsed problem and a bare code string are classified
// by the same table.
NimbetError NimbetError::from_problem(const api::Problem& problem, std::optional<std::uint64_t> retry_after) {
  return from_problem_code(api::fmt(problem.code), problem.detail, problem.invalid_params, retry_after);
}

// Scans the table for an exact match. For example, "throttled" with a hint of 30 gives Throttled
// with `retry_after` 30; "not_found" with the same hint gives NotFound and drops it; "Not_Found"
// differs in case and becomes UnrecognizedProblem.
NimbetError NimbetError::from_problem_code(std::string_view code, std::string detail,
                                           std::vector<api::InvalidParam> invalid_params,
                                           std::optional<std::uint64_t> retry_after) {
  for (const auto& [text, kind] : problem_codes) {
    if (text != code) continue;
    // The two kinds with extra data are handled before the general case, which would lose it.
    // Every branch returns, so `detail` is moved from at most once.
    if (kind == Kind::InvalidParameters) {
      return invalid_parameters(std::move(detail), std::move(invalid_params));
    }
    if (kind == Kind::Throttled) return throttled(std::move(detail), retry_after);
    return of(kind, std::move(detail));
  }
  // The view is copied into a string because the error may outlive the text it points to.
  return unrecognized_problem(std::string(code), std::move(detail));
}

// InvalidCredentials and InvalidGrant are not included, so they do not count as a refusal of the
// bearer token.
bool NimbetError::is_auth_failure() const {
  return kind == Kind::AccessDenied || kind == Kind::ExpiredToken || kind == Kind::InvalidToken ||
         kind == Kind::NoBearer;
}

// The code text is printed only for UnrecognizedProblem: code "quota" with detail "full" gives
// "unrecognized problem 'quota': full". Kinds without payload return a fixed sentence and ignore
// `text`.
std::string to_string(const NimbetError& e) {
  const std::string& t = e.text;
  switch (e.kind) {
    case Kind::AccessDenied: return std::format("access denied: {}", t);
    case Kind::AuthorizationPending: return std::format("authorization pending: {}", t);
    case Kind::DestinationLimitReached: return std::format("destination limit reached: {}", t);
    case Kind::ExpiredToken: return std::format("expired token: {}", t);
    case Kind::InteractiveLoginRequired: return std::format("interactive login required: {}", t);
    case Kind::InvalidApiKey: return std::format("invalid API key: {}", t);
    case Kind::InvalidCredentials: return std::format("invalid credentials: {}", t);
    case Kind::InvalidGrant: return std::format("invalid grant: {}", t);
    case Kind::InvalidIdempotencyKey: return std::format("invalid idempotency key: {}", t);
    case Kind::InvalidParameters: return std::format("invalid parameters: {}", t);
    case Kind::InvalidProviderKey: return std::format("invalid provider key: {}", t);
    case Kind::InvalidToken: return std::format("invalid token: {}", t);
    case Kind::NotFound: return std::format("not found: {}", t);
    case Kind::PauseNotClearable: return std::format("pause not clearable: {}", t);
    case Kind::BillingUnavailable: return std::format("billing unavailable: {}", t);
    case Kind::ServerError: return std::format("server error: {}", t);
    case Kind::Throttled: return std::format("throttled: {}", t);
    case Kind::UnsupportedMediaType: return std::format("unsupported media type: {}", t);
    case Kind::UnrecognizedProblem: return std::format("unrecognized problem '{}': {}", e.code, t);
    case Kind::TransportFailure: return std::format("transport failure: {}", t);
    case Kind::SerializationFailure: return std::format("serialization failure: {}", t);
    case Kind::StorageFailure: return std::format("storage failure: {}", t);
    case Kind::InsecureUrl: return std::format("refusing to send credentials to a non-https URL: {}", t);
    case Kind::NoBearer: return "no bearer token set";
    case Kind::NoDestination: return "no destination registered this session";
    case Kind::CredentialStoreLocked: return "credential store is locked";
    case Kind::CredentialStoreFailure: return std::format("credential store failure: {}", t);
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler's
  // switch warning can point out a newly added kind that has no text.
  return std::format("server error: {}", t);
}

}  // namespace nimbet
