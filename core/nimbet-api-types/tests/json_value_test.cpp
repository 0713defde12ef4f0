/*
 * Exercises the generic JSON tree: text is parsed into a JsonValue, looked into through kind, find
 * and the if_ accessors, and written back as compact text. Failures are compared as whole
 * messages, position included. Nesting is bounded by a depth argument given to the parser, not by
 * the call stack, which the million-level inputs prove. The last test turns an already parsed tree
 * into a Priority, where errors carry no position.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/json_value.hpp"

namespace nimbet::api {
namespace {

// For texts that must parse. A failure is recorded without stopping the test, and a default
// JsonValue is returned so that the caller can go on.
JsonValue parse(std::string_view text, std::size_t depth = 128) {
  auto r = parse_json_value(text, depth);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  return r ? std::move(*r) : JsonValue();
}

std::string error_of(std::string_view text, std::size_t depth = 128) {
  auto r = parse_json_value(text, depth);
  return r ? "parsed" : r.error();
}

// Integers are signed if they fit int64, unsigned up to UINT64_MAX, and floating beyond either
// end: 18446744073709551616 is one past UINT64_MAX. A fraction or exponent makes a number floating
// even when its value is whole, as in 42.0. Underflow gives 0.0, whereas the overflowing 1e999 is
// refused further down.
TEST(JsonValue, NumbersKeepTheirExactForm) {
  EXPECT_EQ(*parse("-9223372036854775808").if_signed(), INT64_MIN);
  EXPECT_EQ(*parse("9223372036854775808").if_unsigned(), 9223372036854775808ULL);
  EXPECT_EQ(*parse("18446744073709551615").if_unsigned(), UINT64_MAX);
  EXPECT_EQ(parse("18446744073709551616").kind(), JsonValue::Kind::floating);
  EXPECT_EQ(parse("-9223372036854775809").kind(), JsonValue::Kind::floating);
  EXPECT_EQ(*parse("42.0").if_floating(), 42.0);
  EXPECT_EQ(*parse("4.2e1").if_floating(), 42.0);
  EXPECT_EQ(*parse("1e-400").if_floating(), 0.0);
  EXPECT_EQ(parse("0").kind(), JsonValue::Kind::signed_integer);
}

TEST(JsonValue, RoundTripsCompactlyWithOrderAndEscapes) {
  const std::string text = R"({"b":[1,-2,3.5,true,null],"a":{"x":"\u0001\"\\/é\n"},"c":[],"d":{},"b":1e+20})";
  JsonValue v = parse(text);
  ASSERT_NE(v.if_object(), nullptr);
  // The five members are b, a, c, d and the second b.
  EXPECT_EQ(v.if_object()->size(), 5u);  // duplicates kept, order kept
  EXPECT_EQ(*v.find("a")->find("x")->if_string(), "\x01\"\\/é\n");
  EXPECT_EQ(write_json_value(v), R"({"b":[1,-2,3.5,true,null],"a":{"x":"\u0001\"\\/é\n"},"c":[],"d":{},"b":1e+20})");
  // Outer whitespace goes, 5.0 keeps its fraction so that it would read back as floating, and the
  // surrogate pair becomes one character.
  EXPECT_EQ(write_json_value(parse(" [ 5.0 , \"\\ud83d\\ude00\" ] ")), "[5.0,\"😀\"]");
}

TEST(JsonValue, MalformedTextFailsWithPosition) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Columns count bytes from 1, and empty input gives 0. Input that ends early reports its last
  // byte, so "tru" gives column 3. A number out of range is reported at its start, column 1, while
  // a lone surrogate is noticed only at the byte after the escape, the closing quote in column 8.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"\x0c", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(JsonValue, DepthLimitIsEnforcedWithoutRecursion) {
  // The limit is inclusive: two levels pass with a limit of 2, and the third bracket, at column 3,
  // is the one refused.
  EXPECT_EQ(error_of("[[1]]", 2), "parsed");
  EXPECT_EQ(error_of("[[[1]]]", 2), "recursion limit exceeded at line 1 column 3");
  // A million levels parse with a large enough limit, and are written and destroyed iteratively.
  const std::size_t n = 1'000'000;
  std::string deep(n, '[');
  deep.append(n, ']');
  auto v = parse_json_value(deep, n);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write_json_value(*v), deep);
  std::string deep_objects;
  for (std::size_t i = 0; i < n; ++i) deep_objects += "{\"k\":";
  deep_objects += "0";
  deep_objects.append(n, '}');
  auto o = parse_json_value(deep_objects, n);
  ASSERT_TRUE(o.has_value());
  // Moving hands the whole deep tree to a new owner, which must still be searchable and is then
  // destroyed at the end of the test.
  JsonValue copy = std::move(*o);
  EXPECT_EQ(copy.find("k")->find("k")->kind(), JsonValue::Kind::object);
}

TEST(JsonValue, PriorityFromValue) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // wire text or error
  };
  const Case cases[] = {
      {R"("high")", "high"},
      {R"("\u0068igh")", "high"},
      {R"({"emergency":null})", "emergency"},
      {R"("HIGH")", "unknown variant `HIGH`, expected one of `very_low`, `moderate`, `normal`, `high`, `emergency`"},
      {R"({"loud":null})", "unknown variant `loud`, expected one of `very_low`, `moderate`, `normal`, `high`, `emergency`"},
      {R"({"emergency":1})", "invalid type: integer `1`, expected unit"},
      {R"({"emergency":null,"high":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[\"high\"]", "invalid type: sequence, expected string or map"},
  };
  // Success is turned into its wire text, so one expected column serves both results. Unlike the
  // direct reader, an empty object and one with two members get the same single-key message.
  for (const auto& c : cases) {
    auto p = priority_from_value(parse(c.text));
    EXPECT_EQ(p ? std::string(to_wire(*p)) : p.error(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace nimbet::api
