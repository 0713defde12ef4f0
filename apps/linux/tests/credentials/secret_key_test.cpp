/*
 * Runs SecretPortalKey against a scripted fake portal and checks which KeyOutcome comes back, with
 * its texts and log lines. The fixture's retrieve installs the script, builds a new key source and
 * drives its task on the main loop until it ends. The fake portal and the captured log outlive a
 * single test, so SetUp clears both first.
 */
#include "seams/secret_key.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "fake_secret_portal.hpp"

namespace nimbet::seams {
namespace {

using namespace std::chrono_literals;
using testing::FakeSecretPortal;
using testing::SecretScript;
using Kind = KeyOutcome::Kind;

std::string text_of(const SecretBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

class SecretKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal().reset();
    testing::clear_logs();
  }
  FakeSecretPortal& portal() { return testing::fake_portal(); }
  // The wait bounds how long the portal may take to respond. Tests of a silent portal cut it to
  // 300 ms so they need not sit out the default 20 s.
  KeyOutcome retrieve(SecretScript script, std::chrono::milliseconds wait = 20s) {
    portal().script({std::move(script)});
    SecretPortalKey key(wait);
    return testing::run_on_main(key.retrieve());
  }
};

TEST_F(SecretKeyTest, SixtyFourBytesInOneReadOrSeveral) {
  std::string secret;
  for (int i = 0; i < 64; ++i) secret.push_back(static_cast<char>('A' + i % 26));
  auto whole = retrieve({.pieces = {secret}});
  ASSERT_EQ(whole.kind, Kind::Secret);
  EXPECT_EQ(text_of(whole.secret), secret);

  // Pieces of 10, 30 and 24 bytes, 40 ms apart, must join into the same 64 bytes: a short read is
  // not the end of the secret.
  SecretScript pieces{.pieces = {secret.substr(0, 10), secret.substr(10, 30), secret.substr(40)},
                      .gap = 40ms};
  auto split = retrieve(pieces);
  ASSERT_EQ(split.kind, Kind::Secret);
  EXPECT_EQ(text_of(split.secret), secret);
  EXPECT_TRUE(testing::logged().empty());
}

TEST_F(SecretKeyTest, FifteenBytesIsNoUsableKey) {
  auto outcome = retrieve({.pieces = {std::string(15, 'k')}});
  EXPECT_EQ(outcome.kind, Kind::Failure);
  EXPECT_EQ(outcome.message, "the secret portal handed over no usable key");
  EXPECT_EQ(outcome.detail, "unusable key");
  EXPECT_EQ(testing::logged(),
            (std::vector<testing::LogLine>{
                {G_LOG_LEVEL_WARNING, "the secret portal handed over too little to be a key"}}));
}

TEST_F(SecretKeyTest, PipeNeverClosedIsNoAnswerAfterTheReadBound) {
  auto start = g_get_monotonic_time();
  // The closing of the pipe marks the end of the secret, so bytes alone do not make an answer. The
  // 249 waits come to 4,980,000 microseconds, about 5 s, well inside the 20 s allowed for the
  // response.
  auto outcome = retrieve({.close_pipe = false});
  EXPECT_EQ(outcome.kind, Kind::NoAnswer);
  // 250 attempts, nearly all of them 20 ms waits.
  EXPECT_GE(g_get_monotonic_time() - start, 249 * 20 * 1000);
}

TEST_F(SecretKeyTest, NonZeroCodesAreRefusals) {
  EXPECT_EQ(retrieve({.responses = {1}}).kind, Kind::Refused);
  EXPECT_EQ(retrieve({.responses = {2}}).kind, Kind::Refused);
}

TEST_F(SecretKeyTest, NoResponseClosesTheRequest) {
  auto outcome = retrieve({.responses = {}}, 300ms);
  EXPECT_EQ(outcome.kind, Kind::NoAnswer);
  ASSERT_EQ(portal().calls().size(), 1u);
  // The request's object path is made from the caller's bus name and the token, so the test can
  // rebuild it and see that this very request was closed, and closed once.
  auto path = portal::request_path(portal().calls()[0].sender, portal().calls()[0].token);
  EXPECT_EQ(portal().closed(), std::vector<std::string>{path});
  EXPECT_TRUE(testing::logged().empty());
}

TEST_F(SecretKeyTest, CloseThatFailsIsLoggedAndStillNoAnswer) {
  auto outcome = retrieve({.responses = {}, .serve_close = false}, 300ms);
  EXPECT_EQ(outcome.kind, Kind::NoAnswer);
  auto lines = testing::logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, G_LOG_LEVEL_MESSAGE);
  // Just the start is compared, since the error's own text follows in the brackets.
  EXPECT_TRUE(lines[0].text.starts_with("an abandoned portal request would not close (")) << lines[0].text;
}

TEST_F(SecretKeyTest, ResponseBeforeTheMethodReplyIsHeard) {
  // The response signal goes out ahead of the method's reply, so it would be lost if listening
  // began after the reply.
  auto outcome = retrieve({.respond_before_reply = true});
  ASSERT_EQ(outcome.kind, Kind::Secret);
  EXPECT_EQ(outcome.secret.size(), 64u);
}

TEST_F(SecretKeyTest, OnlyTheFirstOfTwoResponsesCounts) {
  // A later code must not change the outcome in either direction: success stays a secret, refusal
  // stays a refusal.
  EXPECT_EQ(retrieve({.responses = {0, 1}}).kind, Kind::Secret);
  EXPECT_EQ(retrieve({.responses = {1, 0}}).kind, Kind::Refused);
  EXPECT_EQ(retrieve({.responses = {1, 0}, .respond_before_reply = true}).kind, Kind::Refused);
}

TEST_F(SecretKeyTest, MalformedResponseIsNoAnswer) {
  EXPECT_EQ(retrieve({.malformed = true}).kind, Kind::NoAnswer);
}

TEST_F(SecretKeyTest, RefusedCallLeavesThePortalUnreachable) {
  auto outcome = retrieve({.refuse_call = true});
  EXPECT_EQ(outcome.kind, Kind::Unreachable);
  EXPECT_EQ(outcome.message,
            "the secret portal refused the call (GDBus.Error:org.freedesktop.portal.Error.NotAllowed: "
            "no secret for you)");
  EXPECT_EQ(outcome.detail, "call refused");
}

TEST_F(SecretKeyTest, EachRetrievalOfARunDrawsTheNextToken) {
  portal().script({SecretScript{}});
  // One key source serves both retrievals, and a token of its own gives each a separate request
  // path.
  SecretPortalKey key;
  EXPECT_EQ(testing::run_on_main(key.retrieve()).kind, Kind::Secret);
  EXPECT_EQ(testing::run_on_main(key.retrieve()).kind, Kind::Secret);
  ASSERT_EQ(portal().calls().size(), 2u);
  EXPECT_EQ(portal().calls()[0].token, "nimbet_secret_0");
  EXPECT_EQ(portal().calls()[1].token, "nimbet_secret_1");
}

}  // namespace
}  // namespace nimbet::seams
