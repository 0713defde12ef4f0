// The web hand-off: the request for each page, the address handed back, refused tokens and
// addresses that must not reach the browser.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "nimbet/handoff.hpp"

namespace nimbet {
namespace {

using engine_test::Engine;
using engine_test::problem_json;
using engine_test::test_config;
using engine_test::url;

NimbetResult<std::string> handoff(Engine& e, WebSettingsTarget target) {
  return e.loop.run_task(e.core->web_handoff(target)).value();
}

TEST(WebHandoff, EachPageAsksForItsPathAndAnswersTheAddress) {
  const std::pair<WebSettingsTarget, std::string> cases[] = {
      {WebSettingsTarget::Account, R"({"return_to":"/settings"})"},
      {WebSettingsTarget::Sources, R"({"return_to":"/settings/sources"})"},
      {WebSettingsTarget::Destinations, R"({"return_to":"/settings/destinations"})"},
  };
  Engine e;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    e.http->push_json(200, R"({"handoff_url":"https://nimbet.app/h/abc"})");
    auto address = handoff(e, cases[i].first);
    ASSERT_TRUE(address) << to_string(address.error());
    EXPECT_EQ(*address, "https://nimbet.app/h/abc");
    const HttpRequest& r = e.http->request(i);
    EXPECT_EQ(r.method, HttpMethod::Post);
    EXPECT_EQ(r.url, url("/auth/handoff"));
    EXPECT_EQ(r.body, cases[i].second);
    EXPECT_EQ(r.headers.back(), (std::pair<std::string, std::string>{"authorization", "Bearer tok"}));
  }
}

TEST(WebHandoff, RefusedTokenIsRejected) {
  Engine e;
  e.http->push_json(401, problem_json("expired_token", "x", 401));
  auto r = handoff(e, WebSettingsTarget::Sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, NimbetError::Kind::ExpiredToken);
  EXPECT_EQ(e.credentials->rejections, (std::vector<AuthFailure>{AuthFailure::Unauthorized}));

  // Without a token nothing is sent.
  auto again = handoff(e, WebSettingsTarget::Sources);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, NimbetError::Kind::NoBearer);
  EXPECT_EQ(e.http->requests().size(), 1u);
}

TEST(WebHandoff, OtherFailuresKeepTheToken) {
  Engine e;
  e.http->push_json(500, problem_json("server_error", "x", 500));
  auto r = handoff(e, WebSettingsTarget::Account);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, NimbetError::Kind::ServerError);
  EXPECT_TRUE(e.credentials->rejections.empty());
}

TEST(WebHandoff, OnlyWebAddressesAreHandedOn) {
  struct Case {
    const char* address;
    bool allow_plaintext;
    bool usable;
  };
  const Case cases[] = {
      {"https://nimbet.app/h/1", false, true},
      {"HTTPS://nimbet.app/h/1", false, true},
      {"http://nimbet.app/h/1", false, false},
      {"http://nimbet.app/h/1", true, true},
      {"file:///etc/passwd", true, false},
      {"javascript:alert(1)", false, false},
      {"nimbet-helper://run", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    Config config = test_config();
    config.allow_plaintext = c.allow_plaintext;
    Engine e(config);
    e.http->push_json(200, std::format(R"({{"handoff_url":"{}"}})", c.address));
    auto r = handoff(e, WebSettingsTarget::Account);
    EXPECT_EQ(r.has_value(), c.usable) << c.address;
    if (!r) {
      EXPECT_EQ(to_string(r.error()), "serialization failure: unusable hand-off URL") << c.address;
    }
    EXPECT_TRUE(e.credentials->rejections.empty());
  }
}

}  // namespace
}  // namespace nimbet
