/*
 * Checks the functions that turn a call into an HTTP request and an HTTP response into a value or
 * a NimbetError, without an engine, a loop or a network. On the way out, a Config and a
 * RequestSpec give the joined address, the ordered headers and the body, or an error when the
 * address or a header value is not allowed. On the way back, the status decides between success
 * and failure, and the problem code in the body decides the kind of failure. Most tests are tables
 * of inputs with the exact result wanted.
 */
#include <gtest/gtest.h>

#include <limits>

#include "api/auth.hpp"
#include "api/destination.hpp"
#include "api/read.hpp"
#include "endpoints.hpp"
#include "problem_body.hpp"
#include "requests.hpp"
#include "responses.hpp"
#include "url.hpp"

namespace nimbet {
namespace {

// Defaults to an https base with plain text off, so a test changes just the field it is about.
Config config(std::string base = "https://api.test", std::string version = "2") {
  return Config{.base_url = std::move(base), .api_version = std::move(version), .allow_plaintext = false};
}

TEST(RequestAddress, JoinsBaseVersionAndPath) {
  struct Case {
    std::string base, version, path, want;
  };
  const Case cases[] = {
      {"https://h", "2", "/sync", "https://h/2/sync"},
      {"https://h///", "/2/", "/sync", "https://h/2/sync"},
      {"https://h/", "//2", "/notifications/-42", "https://h/2/notifications/-42"},
      {"https://h", "", "/sync", "https://h//sync"},
      {"https://h", "2", "/sync?cursor=a%20b", "https://h/2/sync?cursor=a%20b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_url(c.base, c.version, c.path), c.want) << c.base << " " << c.version;
  }
}

TEST(RequestAddress, SchemeTest) {
  struct Case {
    std::string address;
    bool plaintext, allowed;
  };
  const Case cases[] = {
      {"https://h/2/x", false, true},   {"HTTPS://h/2/x", false, true}, {"hTtPs://h/2/x", false, true},
      {"http://h/2/x", false, false},   {"http://h/2/x", true, true},   {"h/2/x", false, false},
      {"h/2/x", true, false},           {"httpsx://h", false, false},   {"ftp://h/https://x", false, false},
      {"https:/h", false, false},       {"://h", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(scheme_allowed(c.address, c.plaintext), c.allowed) << c.address;
}

TEST(RequestBuilding, RefusesPlainTextAddressesForEveryCall) {
  auto cfg = config("http://api.test/");
  // This spec has no bearer and is refused all the same: the check looks at the address, not at
  // whether the call carries a token.
  auto r = request_without_body(cfg, RequestSpec{.endpoint = endpoints::device_authorize});
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()),
            "refusing to send credentials to a non-https URL: http://api.test/2/auth/device");

  // The same config passes once the flag is set, so the flag was the sole obstacle.
  cfg.allow_plaintext = true;
  auto sent = request_without_body(cfg, RequestSpec{.endpoint = endpoints::account, .bearer = "tok"});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->url, "http://api.test/2/account");
  EXPECT_EQ(sent->headers.back(), (std::pair<std::string, std::string>{"authorization", "Bearer tok"}));
}

TEST(RequestBuilding, HeadersInTheirOrderAndNothingElse) {
  auto cfg = config();
  cfg.locale = "de-CH";
  // Encoding an input adds content-type in front of the headers that a request without body also
  // gets. The lists are compared whole, so a new or moved header fails here.
  auto body = encode_request(cfg, RequestSpec{.endpoint = pause_destination_endpoint(7), .bearer = "tok"},
                             api::PauseDestinationInput{true});
  ASSERT_TRUE(body);
  EXPECT_EQ(body->method, HttpMethod::Put);
  EXPECT_EQ(body->url, "https://api.test/2/destinations/7/pause");
  EXPECT_EQ(body->headers, (HeaderList{{"content-type", "application/json"},
                                       {"accept", "application/json"},
                                       {"accept-language", "de-CH"},
                                       {"authorization", "Bearer tok"}}));
  EXPECT_EQ(body->body, R"({"paused":true})");

  // Locale and bearer are optional, and their headers are left out when they are not set. The body
  // is absent, which is not the same as an empty string.
  auto bare =
      request_without_body(config(), RequestSpec{.endpoint = endpoints::mark_all_read});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->headers, (HeaderList{{"accept", "application/json"}}));
  EXPECT_EQ(bare->body, std::nullopt);

  // An input with no field set still sends a JSON object, so the service has something to parse.
  auto empty = encode_request(config(), RequestSpec{.endpoint = endpoints::web_handoff},
                              api::WebHandoffInput{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "{}");
}

TEST(RequestBuilding, IdempotencyKeyBytes) {
  struct Case {
    std::string key;
    bool sent;
  };
  // Tab and the printable bytes from space to tilde are accepted; other control bytes, 0x7f and
  // bytes above it are not. The last key is built with a length of 3, because a plain literal
  // would stop at the zero byte and test "a" alone.
  const Case cases[] = {
      {"abc-123", true}, {"a\tb", true}, {"", true}, {" ~", true},
      {"a\x7f", false},  {"a\nb", false}, {"cl\xc3\xa9", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto r = request_without_body(config(), RequestSpec{.endpoint = endpoints::sync, .idempotency_key = c.key,
                                                        .bearer = "tok"});
    // An ASSERT, because the branches below read either the value or the error of r.
    ASSERT_EQ(r.has_value(), c.sent) << c.key;
    if (c.sent) {
      // The idempotency key is appended after the authorization header, with its bytes unchanged.
      EXPECT_EQ(r->headers.back(), (std::pair<std::string, std::string>{"idempotency-key", c.key}));
      EXPECT_EQ(r->headers[r->headers.size() - 2].first, "authorization");
    } else {
      // A bad key fails the whole request instead of being dropped, since a call sent without it
      // would lose its protection against being applied twice.
      EXPECT_EQ(to_string(r.error()),
                "invalid idempotency key: idempotency key has characters invalid in an HTTP header");
    }
  }
}

TEST(EndpointTable, EveryCall) {
  struct Case {
    Endpoint endpoint;
    std::string path;
    HttpMethod method;
  };
  // Several calls share a path and differ in the method alone, such as GET and DELETE on
  // /auth/session, so both are compared. Ids are written as signed decimals with no range check:
  // 0, -42 and the smallest 64-bit value all come out as they are.
  const Case cases[] = {
      {endpoints::device_authorize, "/auth/device", HttpMethod::Post},
      {endpoints::device_token, "/auth/token", HttpMethod::Post},
      {endpoints::session_status, "/auth/session", HttpMethod::Get},
      {endpoints::sign_out, "/auth/session", HttpMethod::Delete},
      {endpoints::account, "/account", HttpMethod::Get},
      {endpoints::web_handoff, "/auth/handoff", HttpMethod::Post},
      {endpoints::sync, "/sync", HttpMethod::Get},
      {notification_endpoint(42), "/notifications/42", HttpMethod::Get},
      {delete_notification_endpoint(-42), "/notifications/-42", HttpMethod::Delete},
      {delete_notification_endpoint(0), "/notifications/0", HttpMethod::Delete},
      {endpoints::mark_all_read, "/notifications/mark-read", HttpMethod::Post},
      {endpoints::delete_all, "/notifications", HttpMethod::Delete},
      {endpoints::update_destination, "/destinations/current", HttpMethod::Put},
      {endpoints::register_destination, "/destinations/register", HttpMethod::Post},
      {pause_destination_endpoint(std::numeric_limits<std::int64_t>::min()),
       "/destinations/-9223372036854775808/pause", HttpMethod::Put},
  };
  for (const auto& c : cases) {
    // The path has neither base nor version; join_url puts those in front later.
    EXPECT_EQ(c.endpoint.path, c.path);
    EXPECT_EQ(c.endpoint.method, c.method) << c.path;
  }
}

TEST(CursorEncoding, KeepsOnlyUnreservedBytes) {
  // The slash is escaped too, so a cursor cannot add to the path or the query around it.
  EXPECT_EQ(encode_cursor("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(encode_cursor("AZaz09-._~"), "AZaz09-._~");
  // Encoding works byte by byte with uppercase hex: the two UTF-8 bytes of one accented letter
  // become %C3%A9. The percent sign turns into %25, so a cursor has to be encoded exactly once.
  EXPECT_EQ(encode_cursor("\xc3\xa9+=&?%"), "%C3%A9%2B%3D%26%3F%25");
  EXPECT_EQ(encode_cursor(""), "");
}

HttpResponse answer(std::uint16_t status, std::string body, HeaderList headers = {}) {
  return HttpResponse{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

std::string problem(std::string_view code, std::string_view detail = "why") {
  // The 418 put in here differs from each status these tests pass to answer(), so the two cannot
  // be confused unnoticed.
  return testing::problem_json(code, detail, 418, "/x");
}

// Gives the reader's own message, so the expected texts follow the reader when its wording
// changes. Use it only with bodies the reader refuses, because error() is taken without a check.
std::string strict_error(std::string_view body) { return api::read_json<api::Problem>(body).error().message; }

TEST(ProblemMapping, BodyChoosesTheKindNotTheStatus) {
  using K = NimbetError::Kind;
  struct Case {
    std::uint16_t status;
    std::string body;
    K kind;
    std::string text;
  };
  // Has code and detail but no title, status or instance. Those two are enough to find the kind
  // and build the text.
  const std::string lenient_pending = R"({"code":"authorization_pending","detail":"wait"})";
  // A 500 with "not_found" is NotFound, so the code wins over the status. Codes are matched with
  // their case: "Not_Found" is unrecognized, and the text keeps the code as received. A missing
  // detail leaves the text after the colon empty.
  const Case cases[] = {
      {401, problem("invalid_token"), K::InvalidToken, "invalid token: why"},
      {500, problem("not_found"), K::NotFound, "not found: why"},
      {200 - 1, problem("server_error"), K::ServerError, "server error: why"},
      {400, lenient_pending, K::AuthorizationPending, "authorization pending: wait"},
      {400, R"({"code":"teapot","detail":"short"})", K::UnrecognizedProblem,
       "unrecognized problem 'teapot': short"},
      {400, R"({"code":"Not_Found"})", K::UnrecognizedProblem, "unrecognized problem 'Not_Found': "},
      {400, problem("teapot"), K::UnrecognizedProblem, "unrecognized problem 'teapot': why"},
  };
  for (const auto& c : cases) {
    NimbetError e = decode_problem(answer(c.status, c.body));
    EXPECT_EQ(e.kind, c.kind) << c.body;
    EXPECT_EQ(to_string(e), c.text) << c.body;
  }
}

TEST(ProblemMapping, UndecodableBodiesCarryTheStrictReadersError) {
  // None of these bodies gives a usable code: it is null or missing, or the body is not JSON at
  // all.
  const std::string bodies[] = {R"({"code":null,"detail":"x"})", R"({"detail":"x"})", "<html>oops</html>", "",
                                "{}"};
  for (const auto& body : bodies) {
    NimbetError e = decode_problem(answer(401, body));
    EXPECT_EQ(e.kind, NimbetError::Kind::SerializationFailure) << body;
    EXPECT_EQ(e.text, std::format("status 401 with undecodable problem body: {}", strict_error(body)))
        << body;
    // The status is 401, yet this does not count as an auth failure. An HTML page from something
    // between client and service must not cost the user the token.
    EXPECT_FALSE(e.is_auth_failure());
  }
}

TEST(ProblemMapping, InvalidParametersKeepTheirList) {
  std::string body =
      R"({"code":"invalid_parameters","detail":"bad","instance":"/i","status":422,"title":"t",)"
      R"("invalid_params":[{"name":"a","pointer":"/a","reason":"r1"},)"
      R"({"name":"b","pointer":"/b","reason":"r2"}]})";
  NimbetError e = decode_problem(answer(422, body));
  ASSERT_EQ(e.kind, NimbetError::Kind::InvalidParameters);
  ASSERT_EQ(e.invalid_params.size(), 2u);
  // The second entry is checked to show that the list keeps its order and does not stop at the
  // first.
  EXPECT_EQ(e.invalid_params[1].name, "b");
}

TEST(RetryHint, FirstRetryAfterHeaderOnly) {
  struct Case {
    HeaderList headers;
    std::optional<std::uint64_t> hint;
  };
  // The first header with this name decides, even when it cannot be read: "x" followed by "30"
  // gives no hint, and 5 followed by 9 gives 5. Surrounding Unicode spaces and one plus sign are
  // allowed, dates and fractions are not. The largest 64-bit value fits, and one more gives no
  // hint instead of wrapping round. One literal is split before "12" because the digits would
  // otherwise extend the hex escape.
  const Case cases[] = {
      {{{"Retry-After", "120"}}, 120},
      {{{"rEtRy-AfTeR", " +7 "}}, 7},
      {{{"retry-after", "\xe3\x80\x80" "12\xc2\xa0"}}, 12},  // ideographic and no-break spaces
      {{{"retry-after", "18446744073709551615"}}, std::numeric_limits<std::uint64_t>::max()},
      {{{"retry-after", "-1"}}, std::nullopt},
      {{{"retry-after", "1.5"}}, std::nullopt},
      {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
      {{{"retry-after", ""}}, std::nullopt},
      {{{"retry-after", "+"}}, std::nullopt},
      {{{"retry-after", "++1"}}, std::nullopt},
      {{{"retry-after", "18446744073709551616"}}, std::nullopt},
      {{{"retry-after", "1, 2"}}, std::nullopt},
      {{{"retry-after", "x"}, {"retry-after", "30"}}, std::nullopt},
      {{{"retry-afte", "30"}, {"x-retry-after", "31"}}, std::nullopt},
      {{{"content-type", "application/json"}, {"RETRY-AFTER", "5"}, {"retry-after", "9"}}, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_after_hint(c.headers), c.hint) << (c.headers.empty() ? "" : c.headers.front().second);
    // The same headers go through the full decoder, to show that a throttled error carries exactly
    // what retry_after_hint returns.
    NimbetError e = decode_problem(answer(429, problem("throttled"), c.headers));
    EXPECT_EQ(e.kind, NimbetError::Kind::Throttled);
    EXPECT_EQ(e.retry_after, c.hint);
  }
  // Only throttling keeps the hint.
  EXPECT_EQ(decode_problem(answer(503, problem("server_error"), {{"retry-after", "3"}})).retry_after,
            std::nullopt);
}

TEST(SuccessDecoding, StatusRangeAndBodies) {
  const std::string page = R"({"read_watermark":5})";
  EXPECT_EQ(decode_success<api::MarkReadResult>(answer(299, page)).value().read_watermark, 5);
  // Whitespace around the JSON is skipped, and a field that is not in the object is read as no
  // value, not as an error.
  EXPECT_EQ(decode_success<api::MarkReadResult>(answer(200, "\r\n\t {}  ")).value().read_watermark,
            std::nullopt);
  // 199 and 300 lie just outside the success range. Outside it the body is read as a problem, and
  // redirects are treated like any other failure.
  for (std::uint16_t status : {199, 300, 302, 404}) {
    auto r = decode_success<api::MarkReadResult>(answer(status, problem("not_found")));
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().kind, NimbetError::Kind::NotFound);
  }

  auto empty = decode_success<api::AccountInfo>(answer(200, ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, NimbetError::Kind::SerializationFailure);
  // The text names the success body, which tells this failure apart from an undecodable problem
  // body of the same kind.
  EXPECT_EQ(empty.error().text,
            "could not decode success body: " +
                api::read_json<api::AccountInfo>(std::string_view()).error().message);

  EXPECT_TRUE(expect_success(answer(200, "")));
  // Within the success range expect_success does not look at the body, so text that is not JSON
  // passes. Use decode_success when the content matters.
  EXPECT_TRUE(expect_success(answer(204, "not json")));
  EXPECT_TRUE(expect_success(answer(299, "[1]")));
  auto gone = expect_success(answer(404, problem("not_found")));
  ASSERT_FALSE(gone);
  EXPECT_EQ(to_string(gone.error()), "not found: why");
  EXPECT_EQ(expect_success(answer(300, "")).error().kind, NimbetError::Kind::SerializationFailure);
}

}  // namespace
}  // namespace nimbet
