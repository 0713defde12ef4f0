/*
 * Checks which JSON values read as an alert and which are dropped. Both tests are tables: parse
 * turns the text into a JsonValue, and AlertPayload::from_value must give the listed alert or
 * nothing. The second table also runs deserialize_alert_payload on the same value, because
 * from_value gives no reason for a refusal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alert.hpp"

namespace nimbet {
namespace {

api::JsonValue parse(std::string_view text) {
  auto v = api::parse_json_value(text, 128);
  // A typing error in a table row fails here with its text; the test then goes on with a default
  // value.
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : api::JsonValue();
}

TEST(AlertPayload, FormsThatRead) {
  const Alert deploy{.id = 42, .header = "", .title = "Deploy", .body = "", .priority = api::Priority::high};
  struct Case {
    std::string json;
    Alert alert;
  };
  // Objects may list fields in any order and carry unknown ones, while arrays are read by
  // position. A null header equals an absent one, and a priority may be a name or an object with
  // that name as its single key. The largest id is 2^64 - 1, and escapes are decoded before names
  // are compared.
  const std::vector<Case> cases = {
      {R"({"id":42,"title":"Deploy","priority":"high"})", deploy},
      {R"({"priority":"high","url":"https://x","header":null,"title":"Deploy","id":42})", deploy},
      {R"({"id":42,"title":"Deploy","priority":{"high":null},"extra":{"nested":[1,{"a":2}]}})", deploy},
      {R"({"id":42,"header":"ci","title":"Deploy","body":"done","priority":"emergency"})",
       {.id = 42, .header = "ci", .title = "Deploy", .body = "done", .priority = api::Priority::emergency}},
      {R"([42,null,"Deploy",null,"normal"])", {.id = 42, .header = "", .title = "Deploy", .body = "",
                                               .priority = api::Priority::normal}},
      {R"([7,"h","t","b","very_low"])", {.id = 7, .header = "h", .title = "t", .body = "b",
                                         .priority = api::Priority::very_low}},
      {R"({"id":18446744073709551615,"title":"","priority":"moderate"})",
       {.id = 18446744073709551615u, .header = "", .title = "", .body = "", .priority = api::Priority::moderate}},
      {R"({"id":0,"title":"T","priority":"h\u0069gh"})", {.id = 0, .header = "", .title = "T", .body = "",
                                                          .priority = api::Priority::high}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlertPayload::from_value(parse(c.json)), c.alert) << c.json;
  }
}

TEST(AlertPayload, FormsThatAreDropped) {
  struct Case {
    std::string json;
    std::string error;
  };
  // An id must be an integer: 4.2e1 equals 42 but is refused as floating point. Field and priority
  // names are case-sensitive, and a repeated known field is an error even with equal values. For
  // short arrays the message gives the index of the first required element that is absent: [42]
  // reports 2, the place of the title, because the header at index 1 may be left out.
  const std::vector<Case> cases = {
      {R"({"id":-1,"title":"Deploy","priority":"high"})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":42.0,"title":"Deploy","priority":"high"})",
       "invalid type: floating point `42.0`, expected u64"},
      {R"({"id":4.2e1,"title":"Deploy","priority":"high"})",
       "invalid type: floating point `42.0`, expected u64"},
      {R"({"id":"42","title":"Deploy","priority":"high"})", "invalid type: string \"42\", expected u64"},
      {R"({"id":18446744073709551616,"title":"T","priority":"high"})", ""},
      {R"({"id":42,"priority":"high"})", "missing field `title`"},
      {R"({"id":42,"title":null,"priority":"high"})", "invalid type: null, expected a string"},
      {R"({"id":42,"title":"Deploy"})", "missing field `priority`"},
      {R"({"title":"Deploy"})", "missing field `id`"},
      {R"({"id":42,"title":"Deploy","priority":"HIGH"})", ""},
      {R"({"id":42,"title":"Deploy","priority":null})", ""},
      {R"({"id":42,"title":"Deploy","priority":{"high":null,"low":null}})", ""},
      {R"({"id":42,"header":5,"title":"Deploy","priority":"high"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":42,"title":"Deploy","title":"Deploy","priority":"high"})", "duplicate field `title`"},
      {R"({"id":42,"Title":"Deploy","priority":"high"})", "missing field `title`"},
      {R"([42,null,"Deploy",null])", "invalid length 4, expected struct AlertPayload with 5 elements"},
      {R"([42,null,"Deploy",null,"normal",1])", "invalid length 6, expected fewer elements"},
      {R"([42])", "invalid length 2, expected struct AlertPayload with 5 elements"},
      {R"([])", "invalid length 0, expected struct AlertPayload with 5 elements"},
      {R"("alert")", "invalid type: string \"alert\", expected struct AlertPayload"},
      {R"(42)", "invalid type: integer `42`, expected struct AlertPayload"},
      {R"(null)", "invalid type: null, expected struct AlertPayload"},
  };
  for (const Case& c : cases) {
    api::JsonValue v = parse(c.json);
    EXPECT_EQ(AlertPayload::from_value(v), std::nullopt) << c.json;
    auto read = deserialize_alert_payload(v);
    // Stops the test here, since error() must not be called on a result that holds a value.
    ASSERT_FALSE(read.has_value()) << c.json;
    // A row without a message only requires that reading fails.
    if (!c.error.empty()) {
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace nimbet
