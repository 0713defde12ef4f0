// Reading rules shared by every record: forms, field kinds, integer ranges, skipping, positions.
#include <gtest/gtest.h>

#include <string>

#include "api/read.hpp"
#include "read_support.hpp"

namespace nimbet::api {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::read_outcome;

TEST(RecordReading, ObjectAndPositionalFormsReadAlike) {
  const auto a = read_ok<Notification>(
      R"({"application":"ci","date":"2024-05-01T10:00:00Z","event":"deploy","id":7,"priority":"high"})");
  // Elements follow the alphabetical order of the names: application, date, description, event,
  // id, priority, source_id, url. The null fills the place of description, which the object form
  // simply omits, and the last two may be cut off because both are optional.
  const auto b = read_ok<Notification>(R"(["ci","2024-05-01T10:00:00Z",null,"deploy",7,"high"])");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.application, "ci");
  EXPECT_EQ(a.id, 7);
  EXPECT_EQ(a.priority, Priority::high);
  EXPECT_FALSE(a.description.has_value());
  EXPECT_FALSE(a.source_id.has_value());
  const auto full =
      read_ok<Notification>(R"(["ci","2024-05-01T10:00:00Z","d","deploy",7,"high",3,"https://x/"])");
  EXPECT_EQ(full.source_id, 3);
  EXPECT_EQ(full.url, "https://x/");
}

TEST(RecordReading, FieldKindsAndCounts) {
  // The two watermarks may be left out of an object, yet the array must give all three elements.
  // min_id is required and refuses null in either form. A fourth element is reported at its own
  // first byte, column 14, as trailing characters and not as a wrong length.
  expect_outcomes<SyncNotificationMeta>({
      {R"({"min_id":1})", "ok"},
      {R"({"min_id":1,"read_watermark":null,"delete_watermark":null})", "ok"},
      {R"({"read_watermark":5})", "missing field `min_id` at line 1 column 20"},
      {R"([null,1,null])", "ok"},
      // nullable members need their element in the positional form
      {R"([null,1])",
       "invalid length 2, expected struct SyncNotificationMeta with 3 elements at line 1 column 8"},
      {R"([null,1,null,4])", "trailing characters at line 1 column 14"},
      {R"({"min_id":null})", "invalid type: null, expected i64 at line 1 column 11"},
  });
  // The single member is nullable: an empty object is enough, but the array needs its null.
  expect_outcomes<MarkReadResult>({
      {"{}", "ok"},
      {"[]", "invalid length 0, expected struct MarkReadResult with 1 element at line 1 column 2"},
      {"[null]", "ok"},
  });
  // An optional member may be cut off at the end of the array; a required one after it may not.
  expect_outcomes<Notification>({
      {R"(["ci","2024-05-01T10:00:00Z"])",
       "invalid length 3, expected struct Notification with 8 elements at line 1 column 29"},
  });
  // The count in the message is the index of the first element that couldn't be filled.
  // access_through is optional and is passed over at index 0, so the required action fails at
  // index 1 although the array is empty. In the Notification case above, description is passed
  // over at index 2 and event fails at 3.
  expect_outcomes<AccountPlan>({
      {"[]", "invalid length 1, expected struct AccountPlan with 8 elements at line 1 column 2"},
  });
}

TEST(RecordReading, DuplicateAndUnknownMembers) {
  // A repeated name is reported at the opening quote of its second use, column 33. Unknown members
  // are skipped whatever their shape, but the skipped value must still be well-formed JSON, and
  // the fault is named at the byte that breaks it: the second comma of [1,,2] is column 47. Names
  // are compared with their case, so "ID" counts as unknown and id is then missing.
  expect_outcomes<SyncOp>({
      {R"({"entity":"notification","id":1,"id":1,"op":"delete"})",
       "duplicate field `id` at line 1 column 33"},
      {R"({"entity":"x","id":1,"op":"delete","extra":{"a":[1,{"b":null}],"c":"d"},"more":[[],{}]})", "ok"},
      {R"({"\u0069d":1,"entity":"x","op":"y"})", "ok"},  // names compare after unescaping
      {R"({"entity":"x","id":1,"op":"delete","extra":[1,,2]})", "expected value at line 1 column 47"},
      {R"({"entity":"x","id":1,"op":"delete","extra":tru})", "expected ident at line 1 column 47"},
      {R"({"entity":"x","id":1,"op":"delete","extra":[1}})", "expected `,` or `]` at line 1 column 46"},
      {R"({"entity":"x","ID":1,"op":"delete"})", "missing field `id` at line 1 column 35"},
  });
}

TEST(RecordReading, IntegerRangesAndTypes) {
  // Both ends of the i64 range are read; 9223372036854775808 is one above the top and is refused
  // as an invalid value. Whole numbers written as 1.0 or 5e0 are refused by type, since the way a
  // number is written decides its kind.
  expect_outcomes<SyncOp>({
      {R"({"entity":"x","id":-9223372036854775808,"op":"y"})", "ok"},
      {R"({"entity":"x","id":9223372036854775807,"op":"y"})", "ok"},
      {R"({"entity":"x","id":9223372036854775808,"op":"y"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 20"},
      {R"({"entity":"x","id":1.0,"op":"y"})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 20"},
      {R"({"entity":"x","id":5e0,"op":"y"})",
       "invalid type: floating point `5.0`, expected i64 at line 1 column 20"},
      {R"({"entity":"x","id":"5","op":"y"})", "invalid type: string \"5\", expected i64 at line 1 column 20"},
      {R"({"entity":"x","id":true,"op":"y"})",
       "invalid type: boolean `true`, expected i64 at line 1 column 20"},
      {R"({"entity":null,"id":1,"op":"y"})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"entity":["x"],"id":1,"op":"y"})",
       "invalid type: sequence, expected a string at line 1 column 11"},
  });
  // The top of the u64 range, 2^64 - 1, is read. One more no longer fits any integer type of the
  // reader, so the message calls it a floating point number, whereas -1 is still an integer, only
  // out of range.
  expect_outcomes<NextPull>({
      {R"({"delay_ms":18446744073709551615,"when":"routinely"})", "ok"},
      {R"({"delay_ms":0,"when":"routinely"})", "ok"},
      {R"({"delay_ms":-1,"when":"routinely"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"delay_ms":2.5,"when":"routinely"})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 13"},
      {R"({"delay_ms":18446744073709551616,"when":"routinely"})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 13"},
  });
  // Checks the value and not just the outcome: a detour through a double would round it up to
  // 2^64.
  EXPECT_EQ(read_ok<NextPull>(R"({"delay_ms":18446744073709551615,"when":"withheld"})").delay_ms, UINT64_MAX);
}

TEST(RecordReading, WholeBodyAndWrongRootTypes) {
  expect_outcomes<SessionStatus>({
      {" \t\r\n{\"authenticated\":true}\n ", "ok"},
      {R"({"authenticated":true} {"authenticated":true})", "trailing characters at line 1 column 24"},
      {R"({"authenticated":true}x)", "trailing characters at line 1 column 23"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"null", "invalid type: null, expected struct SessionStatus at line 1 column 1"},
      {"\"yes\"", "invalid type: string \"yes\", expected struct SessionStatus at line 1 column 1"},
      {"12", "invalid type: integer `12`, expected struct SessionStatus at line 1 column 1"},
      {"{\"authenticated\":true", "EOF while parsing an object at line 1 column 21"},
      {"{\n  \"authenticated\": 1\n}", "invalid type: integer `1`, expected a boolean at line 2 column 20"},
  });
}

// Short texts are copied straight from the body when they hold no escape, longer ones are unescaped:
// both must give the same text, whatever the escapes, the length or the white space around them.
TEST(RecordReading, TextsReadTheSameShortOrLongEscapedOrNot) {
  struct Case {
    std::string_view json;  // the member's value as written
    std::string expected;
  };
  // The lengths 15 and 16 sit on either side of a likely short-string limit. "fourteen-chars\n"
  // takes 16 characters as written but 15 once unescaped, so the written and the resulting length
  // fall on different sides. The "pad" case puts white space between the closing quote and the
  // next comma or brace.
  const Case cases[] = {
      {R"("")", ""},
      {R"("a")", "a"},
      {R"("fifteen-chars-x")", "fifteen-chars-x"},
      {R"("sixteen-chars-xy")", "sixteen-chars-xy"},
      {R"("a\"b")", "a\"b"},
      {R"("\\")", "\\"},
      {R"("tab\there")", "tab\there"},
      {R"("\u00e9t\u00e9")", "\u00e9t\u00e9"},
      {R"("fourteen-chars\n")", "fourteen-chars\n"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"\"pad\"   \n\t", "pad"},
      {R"("a much longer text that needs room of its own on the heap")",
       "a much longer text that needs room of its own on the heap"},
  };
  for (const auto& c : cases) {
    const std::string value(c.json);
    // The same value is placed first and last, so that it's followed once by a comma and once by
    // the closing brace.
    const std::string body = R"({"entity":)" + value + R"(,"id":1,"op":)" + value + "}";
    EXPECT_EQ(read_ok<SyncOp>(body).entity, c.expected) << body;
    EXPECT_EQ(read_ok<SyncOp>(body).op, c.expected) << body;
  }
  expect_outcomes<SyncOp>({
      {R"({"entity":"ab"x,"id":1,"op":"y"})", "expected `,` or `}` at line 1 column 15"},
      {R"({"entity":"ab","id":1,"op":"y"x})", "expected `,` or `}` at line 1 column 31"},
  });
}

TEST(RecordReading, MalformedJsonInKnownMembersIsNamedWhereItIs) {
  // The column is that of the offending byte, not of the value's start: the q of \q at 14, the
  // byte FF at 13, the 1 after a leading zero at 21. For a missing comma it's the next byte that
  // isn't white space.
  expect_outcomes<SyncOp>({
      {R"({"entity":"a\qb","id":1,"op":"y"})", "invalid escape at line 1 column 14"},
      {"{\"entity\":\"a\xff\",\"id\":1,\"op\":\"y\"}", "invalid UTF-8 in string at line 1 column 13"},
      {R"({"entity":"a","id":01,"op":"y"})", "invalid number at line 1 column 21"},
      {R"({"entity":"a","id":-,"op":"y"})", "invalid number at line 1 column 21"},
      {R"({"entity":"a","id":1,"op":"y",})", "trailing comma at line 1 column 31"},
      {R"({"entity":"a" "id":1,"op":"y"})", "expected `,` or `}` at line 1 column 15"},
  });
  // A value is checked before the separator behind it. In the second case the string in the place
  // of delay_ms therefore fails by type at column 2, and the missing comma is not reached; in the
  // third the types are right and the comma is reported.
  expect_outcomes<NextPull>({
      {R"({"delay_ms":0,"when":"immediately":1})", "expected `,` or `}` at line 1 column 35"},
      {R"(["immediately" 0])", "invalid type: string \"immediately\", expected u64 at line 1 column 2"},
      {R"([0,"immediately" 0])", "expected `,` or `]` at line 1 column 18"},
  });
  expect_outcomes<SessionStatus>({
      {R"({"authenticated":tru})", "expected ident at line 1 column 21"},
      {R"({"authenticated":nul})", "expected ident at line 1 column 21"},
  });
}

TEST(RecordReading, EscapedMemberNamesAreCheckedWhereTheyStand) {
  expect_outcomes<SessionStatus>({
      {R"({"authenticated":true,"authenticate\u0064":false})",
       "duplicate field `authenticated` at line 1 column 23"},
      {R"({"authenticate\u0064":false,"authenticated":true})",
       "duplicate field `authenticated` at line 1 column 29"},
      {R"({"\q":1})", "invalid escape at line 1 column 4"},
      {R"({"authenticated":true,"a\q":1})", "invalid escape at line 1 column 26"},
      {R"({"authenticated":true,"a\u12":1})", "invalid escape at line 1 column 29"},
      {R"({"authenticate\u0064":false})", "ok"},
  });
}

TEST(RecordReading, SkippedValueMustBeFollowedByACommaOrTheClose) {
  // Skipping must end exactly where the value ends. After true the x at column 31 is a fault, and
  // after the number 1.5e3 the a at column 32. The rule holds whether the unknown member comes
  // before or after the known ones, and white space before the comma or the brace is allowed.
  expect_outcomes<SessionStatus>({
      {R"({"authenticated":true,"x":0!})", "expected `,` or `}` at line 1 column 28"},
      {R"({"authenticated":true,"x":truex})", "expected `,` or `}` at line 1 column 31"},
      {R"({"authenticated":true,"x":nullnull})", "expected `,` or `}` at line 1 column 31"},
      {R"({"authenticated":true,"x":1.5e3abc})", "expected `,` or `}` at line 1 column 32"},
      {R"({"x":1.5e3abc,"authenticated":true})", "expected `,` or `}` at line 1 column 11"},
      {R"({"authenticated":true,"x":"v":]})", "expected `,` or `}` at line 1 column 30"},
      {R"({"authenticated":true,"x":[1]2})", "expected `,` or `}` at line 1 column 30"},
      {R"({"authenticated":true,"x":{}"y"})", "expected `,` or `}` at line 1 column 29"},
      {"{\"authenticated\":true,\"x\":0 \t}", "ok"},
      {"{\"x\":\"v\"\n,\"authenticated\":true}", "ok"},
  });
}

TEST(RecordReading, FaultAfterTheLastPositionalElementIsNamedWhereItIs) {
  // Both faults stand at column 7. Without a comma the array isn't properly continued; with one
  // the syntax is right, but there is an element too many.
  expect_outcomes<SessionStatus>({
      {"[true false]", "expected `,` or `]` at line 1 column 7"},
      {"[true,false]", "trailing characters at line 1 column 7"},
  });
  expect_outcomes<SyncNotificationMeta>({{"[null,1,null 4]", "expected `,` or `]` at line 1 column 14"}});
  // The same check inside a nested positional record, whose fault keeps its column in the whole
  // body.
  expect_outcomes<SyncResponse>({
      {R"(["c",[0,"routinely"?],null,[],true])", "expected `,` or `]` at line 1 column 20"},
  });
}

TEST(RecordReading, LeadingByteOrderMarkIsRefused) {
  // The mark is not treated as white space: even alone it gives "expected value" and not the
  // end-of-input message.
  expect_outcomes<SessionStatus>({
      {"\xEF\xBB\xBF{\"authenticated\":true}", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF", "expected value at line 1 column 1"},
  });
  expect_outcomes<SyncOp>({{"\xEF\xBB\xBF[\"x\",1,null,\"y\"]", "expected value at line 1 column 1"}});
}

TEST(RecordReading, UnknownMemberNestedAMillionDeepIsSkipped) {
  // Skipping with one call per level would need a million stack frames here, so this guards
  // against a recursive skip. Arrays and objects are both tried, the objects with a 0 at the
  // centre.
  const std::size_t n = 1'000'000;
  for (char open : {'[', '{'}) {
    std::string body = R"({"authenticated":true,"deep":)";
    if (open == '[') {
      body.append(n, '[');
      body.append(n, ']');
    } else {
      for (std::size_t i = 0; i < n; ++i) body += R"({"a":)";
      body += "0";
      body.append(n, '}');
    }
    body += "}";
    EXPECT_EQ(read_outcome<SessionStatus>(body), "ok") << open;
    // The last two bytes close "deep" and the record, so the comma lands before the outermost
    // closing bracket of "deep", as in ],]} for arrays. The reader must still be checking after it
    // has come back up through the whole nesting.
    body.insert(body.size() - 2, ",");  // a fault at the very bottom is still found
    EXPECT_NE(read_outcome<SessionStatus>(body), "ok") << open;
  }
}

TEST(RecordReading, StringBodyWithoutSpareCapacityReadsToo) {
  std::string body = R"({"handoff_url":"https://example.com/a"})";
  body.shrink_to_fit();
  EXPECT_EQ(read_ok<WebHandoffOutput>(body).handoff_url, "https://example.com/a");
  // The copy has read_padding bytes of room behind its text and the first body was asked to have
  // none; callers need not reserve anything to get the same result.
  std::string padded = body;
  padded.reserve(body.size() + read_padding);
  EXPECT_EQ(read_ok<WebHandoffOutput>(padded).handoff_url, "https://example.com/a");
}

}  // namespace
}  // namespace nimbet::api
