// The account answer.
#include <gtest/gtest.h>

#include "api/read.hpp"
#include "read_support.hpp"

namespace nimbet::api {
namespace {

using testing::expect_outcomes;
using testing::read_ok;

// Leaves out access_through and store, the two plan members that may be absent. Its length of 129
// bytes enters the column numbers expected below.
constexpr std::string_view kPlan =
    R"({"action":{"kind":"checkout","label":"Upgrade"},"kind":"free","name":"Free","renews":false,"status_label":"Active","tier":"free"})";

// The given members go in front of "locale", so a non-empty argument must end with its own comma;
// an empty one gives the smallest valid answer.
std::string account_with(std::string_view members) {
  return "{" + std::string(members) + R"("locale":"en","plan":)" + std::string(kPlan) + R"(,"username":"ann"})";
}

TEST(AccountReading, FullAndMinimalAnswers) {
  const auto full = read_ok<AccountInfo>(account_with(R"("created_at":"2020-01-02T03:04:05.5Z","email":"a@b.c",)"));
  // 2020-01-02T00:00:00Z is 1577923200 and 03:04:05 adds 11045 seconds; the fraction .5 becomes
  // 500,000,000 nanoseconds.
  EXPECT_EQ(full.created_at, (Timestamp{1577934245, 500'000'000}));
  EXPECT_EQ(full.email, "a@b.c");
  EXPECT_EQ(full.plan.action, (PlanAction{"checkout", "Upgrade"}));
  EXPECT_EQ(full.plan.kind, "free");
  EXPECT_FALSE(full.plan.access_through || full.plan.store);
  const auto minimal = read_ok<AccountInfo>(account_with(""));
  EXPECT_FALSE(minimal.created_at || minimal.email);
  // An explicit null must read the same as a member left out.
  EXPECT_EQ(read_ok<AccountInfo>(account_with(R"("email":null,)")), minimal);
}

TEST(AccountReading, EdgeCases) {
  // A missing member is reported at the closing brace of the record that lacks it (column 89 ends
  // the plan, not the account), a bad value at its first byte. An unlisted kind such as "mystery"
  // is accepted, since kind is free text.
  expect_outcomes<AccountInfo>({
      {R"({"plan":)" + std::string(kPlan) + R"(,"username":"ann"})", "missing field `locale` at line 1 column 155"},
      {account_with(R"("created_at":"yesterday",)"), "input contains invalid characters at line 1 column 15"},
      {R"({"locale":"en","plan":{"kind":"x","name":"n","renews":true,"status_label":"s","tier":"t"},"username":"u"})",
       "missing field `action` at line 1 column 89"},
      {R"({"locale":"en","plan":{"action":null,"kind":"x","name":"n","renews":true,"status_label":"s","tier":"t"},"username":"u"})",
       "invalid type: null, expected struct PlanAction at line 1 column 33"},
      {R"({"locale":"en","plan":{"action":{"kind":"refund"},"kind":"mystery","name":"n","renews":true,"status_label":"s","tier":"t","store":"apple","access_through":"2030-01-01T00:00:00Z"},"username":"u"})",
       "ok"},
      {R"([null,null,"en",[null,["none",null],"free","Free",false,"Active",null,"free"],"ann"])", "ok"},
      {R"([null,null,"en",[null,["none",null],"free","Free",false,"Active",null,"free"]])",
       "invalid length 4, expected struct AccountInfo with 5 elements at line 1 column 78"},
      {R"([null,null,"en",[null,["none"],"free","Free",false,"Active",null,"free"],"ann"])",
       "invalid length 1, expected struct PlanAction with 2 elements at line 1 column 30"},
  });
  // label may be left out of the object, but the array needs a null in its place.
  expect_outcomes<PlanAction>({
      {R"({"kind":"manage"})", "ok"},
      {R"(["manage",null])", "ok"},
  });
}

}  // namespace
}  // namespace nimbet::api
