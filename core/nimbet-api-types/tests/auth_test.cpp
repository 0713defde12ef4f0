// Sign-in, session and hand-off records.
#include <gtest/gtest.h>

#include "api/read.hpp"
#include "api/write.hpp"
#include "read_support.hpp"

namespace nimbet::api {
namespace {

using testing::expect_outcomes;
using testing::read_ok;

TEST(SignInRecords, DeviceAuthorizeOutput) {
  // The negative interval is accepted, as the reader checks only that it fits an i64, and the
  // unknown "extra" is skipped together with its nested value.
  const auto out = read_ok<DeviceAuthorizeOutput>(
      R"({"device_code":"dc","expires_in":900,"interval":-5,"user_code":"ABCD","verification_uri":"https://v","verification_uri_complete":"https://v?c=ABCD","extra":{"a":[]}})");
  EXPECT_EQ(out, (DeviceAuthorizeOutput{.device_code = "dc",
                                        .expires_in = 900,
                                        .interval = -5,
                                        .user_code = "ABCD",
                                        .verification_uri = "https://v",
                                        .verification_uri_complete = "https://v?c=ABCD"}));
  // 9e2 equals 900 but is written as a floating point number, so an integer member refuses it at
  // column 34, where the value starts. The positional form takes the values in alphabetical order
  // of the member names.
  expect_outcomes<DeviceAuthorizeOutput>({
      {R"({"device_code":"dc","expires_in":900,"interval":5,"user_code":"ABCD","verification_uri":"https://v"})",
       "missing field `verification_uri_complete` at line 1 column 100"},
      {R"({"device_code":"dc","expires_in":900,"user_code":"ABCD","verification_uri":"u","verification_uri_complete":"w"})",
       "missing field `interval` at line 1 column 111"},
      {R"({"device_code":"dc","expires_in":9e2,"interval":5,"user_code":"A","verification_uri":"u","verification_uri_complete":"w"})",
       "invalid type: floating point `900.0`, expected i64 at line 1 column 34"},
      {R"(["dc",900,5,"A","u","w"])", "ok"},
  });
}

TEST(SignInRecords, TokenSessionAndHandoffAnswers) {
  // Members may come in any order: token_type stands before access_token here.
  EXPECT_EQ(read_ok<DeviceTokenOutput>(R"({"token_type":"Bearer","access_token":"tok"})").access_token,
            "tok");
  // The variant is compared with its case, so "bearer" is not "Bearer".
  expect_outcomes<DeviceTokenOutput>({
      {R"({"access_token":"tok","token_type":"bearer"})",
       "unknown variant `bearer`, expected `Bearer` at line 1 column 36"},
      {R"({"access_token":"tok"})", "missing field `token_type` at line 1 column 22"},
  });
  EXPECT_FALSE(read_ok<SessionStatus>(R"({"authenticated":false})").authenticated);
  // A required boolean has no lenient reading: null doesn't become false, nor the string "true" a
  // boolean.
  expect_outcomes<SessionStatus>({
      {R"({"authenticated":null})", "invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"authenticated":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 18"},
  });
  // A record with one member still has a positional form, an array of one element.
  EXPECT_EQ(read_ok<WebHandoffOutput>(R"(["https://h"])").handoff_url, "https://h");
  expect_outcomes<WebHandoffOutput>({
      {"[]", "invalid length 0, expected struct WebHandoffOutput with 1 element at line 1 column 2"},
  });
}

TEST(SignInRecords, RequestBodies) {
  EXPECT_EQ(to_json(DeviceAuthorizeInput{}), "{}");
  // Only the quotes gain a backslash; "ü" stays as its two UTF-8 bytes.
  EXPECT_EQ(to_json(DeviceAuthorizeInput{ShortText::from_str("Büro \"PC\"").value()}),
            R"({"label":"Büro \"PC\""})");
  // The record holds just the code; the writer adds the grant type.
  EXPECT_EQ(to_json(DeviceTokenInput{"dc"}),
            R"({"device_code":"dc","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  EXPECT_EQ(to_json(SignOutInput{}), "{}");
  EXPECT_EQ(to_json(SignOutInput{"dev-1"}), R"({"device":"dev-1"})");
  EXPECT_EQ(to_json(WebHandoffInput{}), "{}");
  EXPECT_EQ(to_json(WebHandoffInput{WebPath::from_str("/account/billing").value()}),
            R"({"return_to":"/account/billing"})");
}

TEST(Writing, StringsAreEscapedExactly) {
  std::string text = "q\" b\\ s/ é 😀";
  // Appends the 32 control characters, starting with NUL, so the text must be carried by length
  // and not up to a terminator. SignOutInput is used because its device accepts text of any
  // content.
  for (char c = 0; c < 0x20; ++c) text += c;
  text += '\x7f';
  EXPECT_EQ(
      to_json(SignOutInput{text}),
      "{\"device\":\"q\\\" b\\\\ s/ é 😀"
      "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
      "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
      "\\u001e\\u001f\x7f\"}");
}

}  // namespace
}  // namespace nimbet::api
