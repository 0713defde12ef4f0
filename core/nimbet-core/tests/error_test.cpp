/*
 * Checks an error value: its fixed kind numbers, its display text and the ways it is built from
 * other failures. Factories such as not_found give the expected values, from_problem_code and
 * from_problem turn a reported problem into an error, and further from_ functions wrap transport,
 * websocket, store and conversion failures. The tests compare kind, fields and to_string, partly
 * through tables, so a new kind or code needs a row here too. They share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.hpp"

namespace nimbet {
namespace {

using Kind = NimbetError::Kind;

// The number of a kind is pinned along with its text, so reordering the enumerators or inserting
// one in the middle fails here even if the texts still match.
TEST(NimbetError, EveryKindHasItsNumberAndDisplayText) {
  struct Case {
    NimbetError error;
    int number;
    std::string text;
  };
  const std::vector<Case> cases = {
      {NimbetError::access_denied("d"), 0, "access denied: d"},
      {NimbetError::authorization_pending("d"), 1, "authorization pending: d"},
      {NimbetError::destination_limit_reached("d"), 2, "destination limit reached: d"},
      {NimbetError::expired_token("d"), 3, "expired token: d"},
      {NimbetError::interactive_login_required("d"), 4, "interactive login required: d"},
      {NimbetError::invalid_api_key("d"), 5, "invalid API key: d"},
      {NimbetError::invalid_credentials("d"), 6, "invalid credentials: d"},
      {NimbetError::invalid_grant("d"), 7, "invalid grant: d"},
      {NimbetError::invalid_idempotency_key("d"), 8, "invalid idempotency key: d"},
      {NimbetError::invalid_parameters("d", {{.name = "n", .pointer = "/p", .reason = "r"}}), 9,
       "invalid parameters: d"},
      {NimbetError::invalid_provider_key("d"), 10, "invalid provider key: d"},
      {NimbetError::invalid_token("d"), 11, "invalid token: d"},
      {NimbetError::not_found("d"), 12, "not found: d"},
      {NimbetError::pause_not_clearable("d"), 13, "pause not clearable: d"},
      {NimbetError::billing_unavailable("d"), 14, "billing unavailable: d"},
      {NimbetError::server_error("d"), 15, "server error: d"},
      {NimbetError::throttled("d", 30), 16, "throttled: d"},
      {NimbetError::unsupported_media_type("d"), 17, "unsupported media type: d"},
      {NimbetError::unrecognized_problem("Code", "d"), 18, "unrecognized problem 'Code': d"},
      {NimbetError::transport_failure("t"), 19, "transport failure: t"},
      {NimbetError::serialization_failure("t"), 20, "serialization failure: t"},
      {NimbetError::storage_failure("t"), 21, "storage failure: t"},
      {NimbetError::insecure_url("http://x"), 22,
       "refusing to send credentials to a non-https URL: http://x"},
      {NimbetError::no_bearer(), 23, "no bearer token set"},
      {NimbetError::no_destination(), 24, "no destination registered this session"},
      {NimbetError::credential_store_locked(), 25, "credential store is locked"},
      {NimbetError::credential_store_failure("t"), 26, "credential store failure: t"},
  };
  // Rows 0 to 26 make 27 cases, so a row lost from the table fails here; a kind appended after 26
  // needs a new row and a new count.
  ASSERT_EQ(cases.size(), 27u);
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.error.kind), c.number) << c.text;
    EXPECT_EQ(to_string(c.error), c.text);
  }
}

// Codes are matched as exact bytes: nothing is trimmed, lowercased or cut at a NUL. A code that
// matches none of the known ones becomes UnrecognizedProblem and keeps its text.
TEST(NimbetError, ProblemCodeMapsByteForByte) {
  struct Case {
    std::string code;
    Kind kind;
  };
  // The last row passes an explicit length of 11 (nine characters of not_found, the NUL and the
  // x), because a plain literal would end at the NUL and match the known code.
  const std::vector<Case> cases = {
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
      // No code names BillingUnavailable; case, spacing and the empty text are unrecognized.
      {"billing_unavailable", Kind::UnrecognizedProblem},
      {"Throttled", Kind::UnrecognizedProblem},
      {"not_found ", Kind::UnrecognizedProblem},
      {"", Kind::UnrecognizedProblem},
      {std::string("not_found\0x", 11), Kind::UnrecognizedProblem},
  };
  for (const Case& c : cases) {
    NimbetError e = NimbetError::from_problem_code(c.code, "why", {}, std::nullopt);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.text, "why") << c.code;
    // The raw code matters for unrecognized problems, where the kind alone no longer tells which
    // code arrived.
    if (c.kind == Kind::UnrecognizedProblem) {
      EXPECT_EQ(e.code, c.code);
    }
  }
  // The retry hint 5 passed with the miscased code does not reach the text.
  EXPECT_EQ(to_string(NimbetError::from_problem_code("Throttled", "slow down", {}, 5)),
            "unrecognized problem 'Throttled': slow down");
  // With code and text both empty the frame of the message stays, down to the space after the
  // colon.
  EXPECT_EQ(to_string(NimbetError::from_problem_code("", "", {}, std::nullopt)), "unrecognized problem '': ");
}

// Each call passes both the params and a hint of 30, so whatever the error lacks afterwards was
// dropped by the conversion and not merely absent from the input.
TEST(NimbetError, OnlyThrottledKeepsTheHintAndOnlyInvalidParametersTheParams) {
  const std::vector<api::InvalidParam> params = {{.name = "a", .pointer = "/a", .reason = "bad"},
                                                 {.name = "b", .pointer = "/b", .reason = "worse"}};
  NimbetError throttled = NimbetError::from_problem_code("throttled", "slow", params, 30);
  EXPECT_EQ(throttled.retry_after, 30u);
  EXPECT_TRUE(throttled.invalid_params.empty());
  EXPECT_EQ(to_string(throttled), "throttled: slow");

  NimbetError invalid = NimbetError::from_problem_code("invalid_parameters", "bad", params, 30);
  EXPECT_EQ(invalid.invalid_params, params);
  EXPECT_EQ(invalid.retry_after, std::nullopt);

  // The last code is not a known one, so the unrecognized kind has to drop both extras too.
  for (const char* code : {"not_found", "server_error", "nope"}) {
    NimbetError other = NimbetError::from_problem_code(code, "x", params, 30);
    EXPECT_TRUE(other.invalid_params.empty()) << code;
    EXPECT_EQ(other.retry_after, std::nullopt) << code;
  }
}

// from_problem takes the code as an enumerator and the text from detail. The instance, status and
// title are filled in as well, though the expected errors are built without them.
TEST(NimbetError, FromStrictProblemUsesCodeDetailAndParams) {
  api::Problem p;
  p.code = api::ProblemCode::invalid_parameters;
  p.detail = "check the body";
  p.instance = "/i/1";
  p.status = 422;
  p.title = "Invalid";
  p.invalid_params = {{.name = "dnd", .pointer = "/dnd", .reason = "must be a boolean"}};
  NimbetError e = NimbetError::from_problem(p, 7);
  // Equality with the factory's error means that the hint 7 is not kept for this kind.
  EXPECT_EQ(e, NimbetError::invalid_parameters("check the body", p.invalid_params));

  // The problem still carries its invalid_params from above, yet the result has to equal a
  // throttled error built without params.
  p.code = api::ProblemCode::throttled;
  EXPECT_EQ(NimbetError::from_problem(p, 30), NimbetError::throttled("check the body", 30));
}

// A wrapped failure keeps its own text behind the prefix of the new kind, so prefixes stack, as in
// "storage failure: store error: disk I/O error".
TEST(NimbetError, ConversionsKeepTheCauseText) {
  EXPECT_EQ(NimbetError::from_conversion(api::ConversionError{"longer than 255 characters"}),
            NimbetError::invalid_parameters("longer than 255 characters"));
  EXPECT_EQ(to_string(NimbetError::from_transport_error(TransportError::timeout())),
            "transport failure: request timed out");
  EXPECT_EQ(to_string(NimbetError::from_transport_error(TransportError::connect("refused"))),
            "transport failure: could not connect: refused");
  // 1006 is the WebSocket code reserved for a connection that ended without a close frame; here it
  // stands for a socket that is not connected.
  EXPECT_EQ(to_string(NimbetError::from_ws_error(WsError::not_connected())),
            "transport failure: websocket closed (1006): not connected");
  // The number 266 given with the store error does not show in the display text.
  NimbetError store = NimbetError::from_store_error(StoreError{"disk I/O error", 266});
  EXPECT_EQ(store.kind, Kind::StorageFailure);
  EXPECT_EQ(to_string(store), "storage failure: store error: disk I/O error");
}

// Walks the kinds by number, so the loop bound must be the last enumerator: a kind added after
// CredentialStoreFailure is skipped until the bound moves. InvalidCredentials, InvalidApiKey and
// InvalidGrant are expected not to count as authentication failures.
TEST(NimbetError, AuthFailureKinds) {
  for (int k = 0; k <= static_cast<int>(Kind::CredentialStoreFailure); ++k) {
    Kind kind = static_cast<Kind>(k);
    bool expected = kind == Kind::AccessDenied || kind == Kind::ExpiredToken || kind == Kind::InvalidToken ||
                    kind == Kind::NoBearer;
    EXPECT_EQ(NimbetError::of(kind).is_auth_failure(), expected) << k;
  }
}

}  // namespace
}  // namespace nimbet
