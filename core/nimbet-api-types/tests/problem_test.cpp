// Strict and lenient problem documents.
#include <gtest/gtest.h>

#include "api/read.hpp"
#include "read_support.hpp"

namespace nimbet::api {
namespace {

using testing::read_ok;
using testing::read_outcome;

// Holds all six members of the strict form and so reads under both types.
constexpr std::string_view kFull =
    R"({"code":"invalid_parameters","detail":"bad","instance":"/x/1","invalid_params":[{"name":"a","pointer":"/a","reason":"r"}],"status":422,"title":"Invalid"})";

TEST(ProblemReading, StrictDocument) {
  const auto p = read_ok<Problem>(kFull);
  EXPECT_EQ(p.code, ProblemCode::invalid_parameters);
  EXPECT_EQ(p.detail, "bad");
  EXPECT_EQ(p.status, 422);
  ASSERT_EQ(p.invalid_params.size(), 1u);
  EXPECT_EQ(p.invalid_params[0], (InvalidParam{.name = "a", .pointer = "/a", .reason = "r"}));
  // A record may also come as an array, with its members in the order code, detail, instance,
  // invalid_params, status, title.
  const auto positional = read_ok<Problem>(R"(["not_found","d","i",[],404,"t"])");
  EXPECT_EQ(positional.code, ProblemCode::not_found);
  EXPECT_TRUE(positional.invalid_params.empty());
}

// (body, strict outcome, lenient outcome)
TEST(ProblemReading, StrictAndLenientReadingsOfTheSameBodies) {
  // Each body is read twice: Problem needs its members present and well typed, while RawProblem
  // looks only at code, detail and invalid_params and lets the first two be null or missing.
  struct Case {
    std::string body;
    std::string strict;
    std::string lenient;
  };
  // Begins with a comma and ends with the closing brace, so the text put before it must be an
  // object left open after at least one member.
  const std::string rest = R"(,"detail":"d","instance":"i","status":401,"title":"t"})";
  // Leniency has limits. A null or incomplete invalid_params and a repeated detail fail both
  // readings, but a status of the wrong type fails only the strict one, since RawProblem skips
  // that member. Status is checked as an i64, not as an HTTP code: -1 passes, and
  // 9223372036854775808 is one too large. In arrays the third slot is instance for Problem but
  // invalid_params for RawProblem, so "i" there suits the first and an empty list the second.
  // RawProblem may lack that third element, but not the second.
  const Case cases[] = {
      {std::string(kFull), "ok", "ok"},
      {R"({"type":"about:blank","code":"throttled")" + rest, "ok", "ok"},
      {R"({"code":"authorization_pending","detail":"wait"})", "missing field `instance` at line 1 column 48",
       "ok"},
      {R"({"code":"brand_new")" + rest,
       "unknown variant `brand_new`, expected one of `access_denied`, `authorization_pending`, "
       "`destination_limit_reached`, `expired_token`, `interactive_login_required`, `invalid_api_key`, "
       "`invalid_credentials`, `invalid_grant`, `invalid_idempotency_key`, `invalid_parameters`, "
       "`invalid_provider_key`, `invalid_token`, `not_found`, `pause_not_clearable`, `server_error`, "
       "`throttled`, "
       "`unsupported_media_type` at line 1 column 9",
       "ok"},
      {R"({"code":"throttled","invalid_params":null)" + rest,
       "invalid type: null, expected a sequence at line 1 column 38",
       "invalid type: null, expected a sequence at line 1 column 38"},
      {R"({"code":"throttled","invalid_params":[{"name":"a","reason":"r"}])" + rest,
       "missing field `pointer` at line 1 column 63", "missing field `pointer` at line 1 column 63"},
      {R"({"code":null)" + rest, "expected value at line 1 column 9", "ok"},
      {"{}", "missing field `code` at line 1 column 2", "ok"},
      {R"({"code":"throttled","detail":"a","detail":"b"})", "duplicate field `detail` at line 1 column 34",
       "duplicate field `detail` at line 1 column 34"},
      {R"({"code":"throttled","detail":"d","instance":"i","status":4.5,"title":"t"})",
       "invalid type: floating point `4.5`, expected i64 at line 1 column 58", "ok"},
      {R"({"code":"throttled","detail":"d","instance":"i","status":"404","title":"t"})",
       "invalid type: string \"404\", expected i64 at line 1 column 58", "ok"},
      {R"({"code":"throttled","detail":"d","instance":"i","status":9223372036854775808,"title":"t"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 58", "ok"},
      {R"({"code":"throttled","detail":"d","instance":"i","status":-1,"title":"t"})", "ok", "ok"},
      {R"({"code":"throttled","detail":null,"instance":"i","status":1,"title":"t"})",
       "invalid type: null, expected a string at line 1 column 30", "ok"},
      {"", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0"},
      {"<html></html>", "expected value at line 1 column 1", "expected value at line 1 column 1"},
      {R"(["throttled","d"])",
       "invalid length 2, expected struct Problem with 6 elements at line 1 column 17", "ok"},
      {R"(["throttled","d","i",[]])",
       "invalid length 4, expected struct Problem with 6 elements at line 1 column 24",
       "invalid type: string \"i\", expected a sequence at line 1 column 18"},
      {R"(["throttled","d",[]])", "invalid type: sequence, expected a string at line 1 column 18", "ok"},
      {R"(["x"])",
       "unknown variant `x`, expected one of `access_denied`, `authorization_pending`, "
       "`destination_limit_reached`, `expired_token`, `interactive_login_required`, `invalid_api_key`, "
       "`invalid_credentials`, `invalid_grant`, `invalid_idempotency_key`, `invalid_parameters`, "
       "`invalid_provider_key`, `invalid_token`, `not_found`, `pause_not_clearable`, `server_error`, "
       "`throttled`, `unsupported_media_type` at line 1 column 2",
       "invalid length 1, expected struct RawProblem with 3 elements at line 1 column 5"},
  };
  // Printing the body on failure identifies the case, as the table rows have no names.
  for (const auto& c : cases) {
    EXPECT_EQ(read_outcome<Problem>(c.body), c.strict) << c.body;
    EXPECT_EQ(read_outcome<RawProblem>(c.body), c.lenient) << c.body;
  }
}

// The code is kept as plain text, so one that ProblemCode does not list survives. The status here
// is not even a number and is passed over.
TEST(ProblemReading, LenientDocumentKeepsAnyCodeText) {
  const auto raw = read_ok<RawProblem>(R"({"code":"brand_new","detail":"d","status":"whatever"})");
  EXPECT_EQ(raw.code, "brand_new");
  EXPECT_EQ(raw.detail, "d");
  EXPECT_TRUE(raw.invalid_params.empty());
  const auto empty = read_ok<RawProblem>(R"({"code":null})");
  // A null code reads the same as a missing one, leaving the record equal to a default one.
  EXPECT_EQ(empty, RawProblem{});
  // Null also stands for an absent code by position, which lets detail keep its second slot.
  EXPECT_EQ(read_ok<RawProblem>(R"([null,"d"])").detail, "d");
}

}  // namespace
}  // namespace nimbet::api
