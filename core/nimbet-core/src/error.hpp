// The single error type of the core and the conversions of every other error into it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/problem.hpp"
#include "api/validated.hpp"
#include "store_error.hpp"
#include "transport.hpp"
#include "ws.hpp"

namespace nimbet {

struct NimbetError {
  // The order is fixed: a kind's number is its position. Kinds up to UnsupportedMediaType are the
  // problem kinds and carry the service's detail.
  enum class Kind : std::uint8_t {
    AccessDenied,
    AuthorizationPending,
    DestinationLimitReached,
    ExpiredToken,
    InteractiveLoginRequired,
    InvalidApiKey,
    InvalidCredentials,
    InvalidGrant,
    InvalidIdempotencyKey,
    InvalidParameters,
    InvalidProviderKey,
    InvalidToken,
    NotFound,
    PauseNotClearable,
    BillingUnavailable,
    ServerError,
    Throttled,
    UnsupportedMediaType,
    UnrecognizedProblem,
    TransportFailure,
    SerializationFailure,
    StorageFailure,
    InsecureUrl,
    NoBearer,
    NoDestination,
    CredentialStoreLocked,
    CredentialStoreFailure,
  };

  Kind kind = Kind::ServerError;
  // The problem's detail for the problem kinds and UnrecognizedProblem; the text of TransportFailure,
  // SerializationFailure, StorageFailure and CredentialStoreFailure; the refused address of
  // InsecureUrl; empty for the kinds without payload.
  std::string text;
  std::string code;                              // UnrecognizedProblem only: the code text
  std::vector<api::InvalidParam> invalid_params;  // InvalidParameters only
  std::optional<std::uint64_t> retry_after;       // Throttled only: seconds

  bool operator==(const NimbetError&) const = default;

  // A kind with its text (detail, message or address); the list and the hint stay empty.
  static NimbetError of(Kind kind, std::string text = {});

  static NimbetError access_denied(std::string detail) { return of(Kind::AccessDenied, std::move(detail)); }
  static NimbetError authorization_pending(std::string detail) {
    return of(Kind::AuthorizationPending, std::move(detail));
  }
  static NimbetError destination_limit_reached(std::string detail) {
    return of(Kind::DestinationLimitReached, std::move(detail));
  }
  static NimbetError expired_token(std::string detail) { return of(Kind::ExpiredToken, std::move(detail)); }
  static NimbetError interactive_login_required(std::string detail) {
    return of(Kind::InteractiveLoginRequired, std::move(detail));
  }
  static NimbetError invalid_api_key(std::string detail) {
    return of(Kind::InvalidApiKey, std::move(detail));
  }
  static NimbetError invalid_credentials(std::string detail) {
    return of(Kind::InvalidCredentials, std::move(detail));
  }
  static NimbetError invalid_grant(std::string detail) { return of(Kind::InvalidGrant, std::move(detail)); }
  static NimbetError invalid_idempotency_key(std::string detail) {
    return of(Kind::InvalidIdempotencyKey, std::move(detail));
  }
  static NimbetError invalid_parameters(std::string detail, std::vector<api::InvalidParam> params = {});
  static NimbetError invalid_provider_key(std::string detail) {
    return of(Kind::InvalidProviderKey, std::move(detail));
  }
  static NimbetError invalid_token(std::string detail) { return of(Kind::InvalidToken, std::move(detail)); }
  static NimbetError not_found(std::string detail) { return of(Kind::NotFound, std::move(detail)); }
  static NimbetError pause_not_clearable(std::string detail) {
    return of(Kind::PauseNotClearable, std::move(detail));
  }
  static NimbetError billing_unavailable(std::string detail) {
    return of(Kind::BillingUnavailable, std::move(detail));
  }
  static NimbetError server_error(std::string detail) { return of(Kind::ServerError, std::move(detail)); }
  static NimbetError throttled(std::string detail, std::optional<std::uint64_t> retry_after);
  static NimbetError unsupported_media_type(std::string detail) {
    return of(Kind::UnsupportedMediaType, std::move(detail));
  }
  static NimbetError unrecognized_problem(std::string code, std::string detail);
  static NimbetError transport_failure(std::string text) {
    return of(Kind::TransportFailure, std::move(text));
  }
  static NimbetError serialization_failure(std::string text) {
    return of(Kind::SerializationFailure, std::move(text));
  }
  static NimbetError storage_failure(std::string text) { return of(Kind::StorageFailure, std::move(text)); }
  static NimbetError insecure_url(std::string url) { return of(Kind::InsecureUrl, std::move(url)); }
  static NimbetError no_bearer() { return of(Kind::NoBearer); }
  static NimbetError no_destination() { return of(Kind::NoDestination); }
  static NimbetError credential_store_locked() { return of(Kind::CredentialStoreLocked); }
  static NimbetError credential_store_failure(std::string text) {
    return of(Kind::CredentialStoreFailure, std::move(text));
  }

  // InvalidParameters with the validator's message and no invalid params.
  static NimbetError from_conversion(const api::ConversionError& e);
  // TransportFailure with the display text of the transport or WebSocket error.
  static NimbetError from_transport_error(const TransportError& e);
  static NimbetError from_ws_error(const WsError& e);
  // StorageFailure with "store error: {}"; the SQLite result code is dropped.
  static NimbetError from_store_error(const StoreError& e);
  // The problem's code text, detail and invalid params through from_problem_code.
  static NimbetError from_problem(const api::Problem& problem, std::optional<std::uint64_t> retry_after);
  // Maps the code text byte for byte onto its kind; anything else (the empty text included) is
  // UnrecognizedProblem. Only Throttled keeps the hint and only InvalidParameters the params.
  static NimbetError from_problem_code(std::string_view code, std::string detail,
                                       std::vector<api::InvalidParam> invalid_params,
                                       std::optional<std::uint64_t> retry_after);

  // AccessDenied, ExpiredToken, InvalidToken and NoBearer: the operation rejects its bearer.
  bool is_auth_failure() const;
};

// What every fallible core operation returns; `NimbetResult<>` has no value.
template <class T = void>
using NimbetResult = std::expected<T, NimbetError>;

// The value-less success of a `NimbetResult<>`.
inline NimbetResult<> success() { return {}; }

// The fixed display text of the kind, e.g. "access denied: {}" or "no bearer token set".
std::string to_string(const NimbetError& e);

}  // namespace nimbet
