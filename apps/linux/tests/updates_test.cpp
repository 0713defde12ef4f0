// The update check over loopback HTTPS through the real transport, and the version rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <format>
#include <fstream>

#include "app/updates.hpp"
#include "build_config.h"
#include "desktop_support.hpp"
#include "http_transport.hpp"

namespace nimbet::app {
namespace {

using namespace nimbet::testing;

// The running version is 2.0.0.1369 on aarch64 throughout. Components compare as numbers from the
// left, so "2.0.1" wins at its third component and "3" at its first, while an added ".0" makes
// nothing newer. Text that is not plain dotted numbers offers nothing, and neither does an
// architecture in another letter case.
TEST(UpdateVersions, NewerOnlyByDottedComponentsAndOnlyWithThisArchitecture) {
  struct Case {
    const char* version;
    const char* arch;
    bool offered;
  };
  // The long number is 2 to the power of 64, one more than an unsigned 64-bit integer can hold: it
  // must be refused, not wrapped round or taken as newer.
  const Case cases[] = {
      {"2.0.0.1370", "aarch64", true},   {"2.0.1", "aarch64", true},       {"3", "aarch64", true},
      {"+2.0.0.1370", "aarch64", true},  {"2.0.0.1369", "aarch64", false}, {"2.0.0.1369.0", "aarch64", false},
      {"2.0.0.1368", "aarch64", false},  {"2.1.0-beta", "aarch64", false}, {"2..1", "aarch64", false},
      {"2.0.0.1370 ", "aarch64", false}, {"-3.0", "aarch64", false},
      {"18446744073709551616", "aarch64", false},
      {"2.0.0.1370", "x86_64", false},   {"2.0.0.1370", "AARCH64", false},
  };
  for (const Case& c : cases) {
    Release r{.version = c.version, .appimage = {c.arch}};
    auto offered = UpdateChecker::newer_release("2.0.0.1369", "aarch64", r);
    EXPECT_EQ(offered.has_value(), c.offered) << c.version << " " << c.arch;
    if (offered) {
      // The offer is the manifest's own text, so "+2.0.0.1370" comes back with its plus sign.
      EXPECT_EQ(*offered, c.version);
    }
  }
  // A running version that does not parse gets no offer, not even of "9".
  EXPECT_FALSE(UpdateChecker::newer_release("2.0.x", "aarch64", {.version = "9", .appimage = {"aarch64"}}));
}

TEST(UpdateManifest, DecodesVersionAndArchitecturesAndRefusesOtherShapes) {
  // Only the keys of "appimage" are kept. An empty array passes as an architecture's value, though
  // [1] and "x" are refused below, and the unknown "notes" is ignored.
  auto r =
      Release::from_json(R"({"version":"2.1","appimage":{"aarch64":{"url":"x"},"x86_64":[]},"notes":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "2.1");
  EXPECT_EQ(r->appimage, (std::vector<std::string>{"aarch64", "x86_64"}));
  auto bare = Release::from_json(R"({"version":"2.1"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->appimage.empty());
  // "version" must be present and a string. "appimage" may be absent, but if present it must be an
  // object, so an empty array is refused here.
  for (const char* bad : {R"({"appimage":{}})", R"({"version":2})", R"({"version":"2","appimage":[]})",
                          R"({"version":"2","appimage":{"aarch64":[1]}})",
                          R"({"version":"2","appimage":{"aarch64":"x"}})", R"(["2"])", "not json", ""}) {
    EXPECT_FALSE(Release::from_json(bad)) << bad;
  }
}

// The manifest server of tests/peers/ with the certificates of the transport tests' peers.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // Order matters: the environment is set before the transport is created, and a reply file exists
  // before the server is started with its path. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ASSERT_TRUE(transport::testing::make_certificates(dir_.path()));
    // This folder stays empty, so the two certificate variables offer no authority besides those
    // in ca.pem.
    std::filesystem::create_directories(dir_.file("no-certs"));
    ::setenv("SSL_CERT_FILE", dir_.file("ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", dir_.file("no-certs").c_str(), 1);
    reply(200, {}, "{}");
    server_ =
        Child::spawn({"python3", peer_file("manifest_server.py"), dir_.path(), dir_.file("reply.json")});
    ASSERT_TRUE(server_);
    // The server announces itself with a line such as "port 43210"; dropping its first five
    // characters leaves the number for the URL.
    std::string first = server_->line(20s);
    ASSERT_TRUE(first.starts_with("port ")) << first;
    auto transport = transport::RuntimeHttpTransport::create();
    ASSERT_TRUE(transport) << to_string(transport.error());
    checker_ = std::make_shared<UpdateChecker>(
        *transport, std::format("https://127.0.0.1:{}/linux/latest.json", first.substr(5)), "2.0.0.1369",
        "aarch64");
  }

  // Escapes only quotes and backslashes, so the text must hold no control characters. The tag
  // "v1", quotes included, is written as "\"v1\"".
  static std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) out += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string{c};
    return out + "\"";
  }
  // Replaces the reply for the checks that follow. The stream is a temporary, closed at the end of
  // its statement, so the file is complete before a check runs. The body travels as a JSON string,
  // which lets a test send text that is not JSON, such as "busy".
  void reply(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    std::string h;
    for (auto& [n, v] : headers) h += std::format("{}[{},{}]", h.empty() ? "" : ",", quote(n), quote(v));
    std::ofstream(dir_.file("reply.json"))
        << std::format(R"({{"status":{},"headers":[{}],"body":{}}})", status, h, quote(body));
  }
  void reply_size(std::size_t n) {
    std::ofstream(dir_.file("reply.json")) << std::format(R"({{"status":200,"body_size":{}}})", n);
  }

  // One check; returns what it offered and the If-None-Match the server saw ("-" for none).
  std::pair<std::optional<std::string>, std::string> check() {
    // The outer optional tells whether the callback ran, the inner one whether it was given a
    // version.
    std::optional<std::optional<std::string>> offered;
    EXPECT_TRUE(run_task(checker_->check([&](std::optional<std::string> v) { offered = std::move(v); })));
    EXPECT_TRUE(offered.has_value()) << "the check offered nothing at all";
    // Each check takes one request line from the server. A check that left its line unread would
    // hand it to the next one.
    std::string seen = server_->line(10s);
    EXPECT_TRUE(seen.starts_with("request /linux/latest.json if-none-match=")) << seen;
    // Cuts after the first "=", which ends the prefix tested above, so a tag that itself contains
    // "=" stays whole.
    return {offered.value_or(std::nullopt), seen.substr(seen.find('=') + 1)};
  }

  // Doubled braces are literal ones: for "2.0.1" this gives
  // {"version":"2.0.1","appimage":{"aarch64":{}}}.
  static std::string manifest(const char* version, const char* arch = "aarch64") {
    return std::format(R"({{"version":"{}","appimage":{{"{}":{{}}}}}})", version, arch);
  }

  // Members are destroyed in reverse order, so the folder outlives the server that was given its
  // path.
  transport::testing::TempDir dir_;
  std::unique_ptr<Child> server_;
  std::shared_ptr<UpdateChecker> checker_;
};

// The header name is spelled ETAG here, Etag further down and ETag in the next test; all must be
// recognised.
TEST_F(UpdateCheckTest, EntityTagMakesTheNextRequestConditionalAnd304RepeatsTheOffer) {
  LogCapture log;
  reply(200, {{"ETAG", "\"v1\""}}, manifest("2.0.0.1370"));
  auto [first, inm1] = check();
  EXPECT_EQ(first, "2.0.0.1370");
  EXPECT_EQ(inm1, "-");
  EXPECT_EQ(checker_->etag(), "\"v1\"");

  // A 304 brings no body, so the offer has to come from the manifest kept from the earlier 200.
  reply(304, {}, "");
  auto [second, inm2] = check();
  EXPECT_EQ(inm2, "\"v1\"");
  EXPECT_EQ(second, "2.0.0.1370");

  // A 200 without an entity tag clears it: the next request is unconditional.
  reply(200, {}, manifest("2.0.1"));
  auto [third, inm3] = check();
  // This request was sent before the reply without a tag arrived, so it still carries the old one;
  // the clearing shows in the fourth check.
  EXPECT_EQ(inm3, "\"v1\"");
  EXPECT_EQ(third, "2.0.1");
  EXPECT_FALSE(checker_->etag());
  reply(200, {{"Etag", "b"}}, manifest("2.0.0.1368"));
  auto [fourth, inm4] = check();
  EXPECT_EQ(inm4, "-");
  EXPECT_EQ(fourth, std::nullopt);
  // The tag belongs to the decoded manifest, not to an offer: it is stored although 2.0.0.1368 is
  // too old to offer.
  EXPECT_EQ(checker_->etag(), "b");
  EXPECT_TRUE(log.at(G_LOG_LEVEL_DEBUG).empty());
}

TEST_F(UpdateCheckTest, FailedChecksKeepTheLastGoodManifestAndLogAtDebug) {
  LogCapture log;
  reply(200, {{"ETag", "t1"}}, manifest("2.0.0.1370"));
  EXPECT_EQ(check().first, "2.0.0.1370");

  // The body lacks a version, so its tag t2 must be dropped with it. If t2 were kept, a later 304
  // could confirm a manifest that was never decoded.
  reply(200, {{"ETag", "t2"}}, "{\"appimage\":{}}");
  EXPECT_EQ(check().first, "2.0.0.1370");
  EXPECT_EQ(log.count(G_LOG_LEVEL_DEBUG, "the release manifest did not decode"), 1);
  EXPECT_EQ(checker_->etag(), "t1");

  reply(503, {}, "busy");
  EXPECT_EQ(check().first, "2.0.0.1370");
  EXPECT_EQ(log.count(G_LOG_LEVEL_DEBUG, "the release manifest answered 503"), 1);

  // 65 * 1024 is 66560 bytes, over the limit of 65536.
  reply_size(65 * 1024);
  EXPECT_EQ(check().first, "2.0.0.1370");
  EXPECT_EQ(log.count(G_LOG_LEVEL_DEBUG, "the release manifest is larger than 65536 bytes"), 1);
  EXPECT_EQ(checker_->etag(), "t1");

  // Exactly 64 KiB is still read (and here does not decode).
  reply_size(64 * 1024);
  check();
  // The count includes the failure near the start of this test. Rising to 2 shows that the body
  // reached the decoder and was not refused for its size.
  EXPECT_EQ(log.count(G_LOG_LEVEL_DEBUG, "the release manifest did not decode"), 2);
}

TEST_F(UpdateCheckTest, ANewerVersionForAnotherArchitectureOrAnUnreachableHostOffersNothing) {
  LogCapture log;
  reply(200, {}, manifest("2.0.0.1370", "x86_64"));
  EXPECT_EQ(check().first, std::nullopt);

  auto transport = transport::RuntimeHttpTransport::create();
  ASSERT_TRUE(transport);
  // This checker is run directly, because check() uses the fixture's checker and waits for a
  // request line from its server.
  UpdateChecker unreachable(*transport, std::format("https://127.0.0.1:{}/linux/latest.json",
                                                    transport::testing::free_port()),
                            "2.0.0.1369", "aarch64");
  std::optional<std::optional<std::string>> offered;
  ASSERT_TRUE(run_task(unreachable.check([&](std::optional<std::string> v) { offered = v; })));
  // A failed connection must still call back, with no version.
  ASSERT_TRUE(offered.has_value());
  EXPECT_EQ(*offered, std::nullopt);
  auto lines = log.at(G_LOG_LEVEL_DEBUG);
  // The capture spans the whole test, so a single line also shows that the other-architecture
  // check logged nothing at debug level.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("the release manifest was not reached (")) << lines[0];
}

TEST(UpdateCheckerCreate, OnlyAppImageRunsHaveAChecker) {
  EXPECT_FALSE(UpdateChecker::create(nullptr, false));
  // Creating a checker works with a null first argument; only the flag decides.
  EXPECT_TRUE(UpdateChecker::create(nullptr, true));
}

}  // namespace
}  // namespace nimbet::app
