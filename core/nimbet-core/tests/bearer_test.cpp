/*
 * Checks how BearerSlot turns credential store answers into bearer tokens. The first caller leads
 * and loads from the store while later ones follow and share its answer; the tests then destroy a
 * leader or follower, or sign in or out, while that load is held. Loads are completed by hand, and
 * the loop must run after each step before results are read. The last test drives a slot directly,
 * without the core or the loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bearer.hpp"
#include "core_fixture.hpp"

namespace nimbet {
namespace {

using test::CoreFixture;
using test::WakeProbe;

// Holds loads open so that a test can act while one is in flight, and clears registration_dirty so
// that a later mark can only come from the test's own steps.
struct BearerFixture : CoreFixture {
  BearerFixture() {
    credentials->hold_loads = true;
    core->state().registration_dirty.take();
  }
  std::shared_ptr<std::optional<NimbetResult<std::string>>> call(JoinHandle* handle = nullptr) {
    return loop.start(core->bearer_token(), handle);
  }
};

TEST(BearerSlot, ConcurrentCallersShareOneLoad) {
  BearerFixture f;
  WakeProbe bearer(f.loop, f.core->state().bearer_waker);
  auto a = f.call();
  auto b = f.call();
  auto c = f.call();
  f.loop.run();
  // Three callers are waiting, yet the store was asked once.
  EXPECT_EQ(f.credentials->loads_started, 1u);
  EXPECT_FALSE(*a || *b || *c);
  ASSERT_TRUE(f.credentials->complete_load(CredentialState::stored("tok")));
  f.loop.run();
  for (auto* r : {&a, &b, &c}) {
    // The outer check is that the call has finished; the result inside is compared next.
    ASSERT_TRUE(**r);
    EXPECT_EQ(***r, NimbetResult<std::string>("tok"));
  }
  EXPECT_TRUE(bearer.fired());
  EXPECT_TRUE(f.core->state().registration_dirty.is_set());

  // Later callers read the slot: no load, no wake, registration not marked again.
  f.core->state().registration_dirty.take();
  // A fresh probe is needed, because the first one has already fired.
  WakeProbe again(f.loop, f.core->state().bearer_waker);
  auto d = f.call();
  f.loop.run();
  EXPECT_EQ(**d, NimbetResult<std::string>("tok"));
  EXPECT_EQ(f.credentials->loads_started, 1u);
  EXPECT_FALSE(again.fired());
  EXPECT_FALSE(f.core->state().registration_dirty.is_set());
}

TEST(BearerSlot, AnswersOfTheCredentialStore) {
  struct Case {
    const char* what;
    BearerSlot::LoadAnswer answer;
    NimbetResult<std::string> result;
    BearerState::Kind state;
    bool later_call_loads;
  };
  // Stored and empty are final answers kept by the slot, so the second call does not reach the
  // store. Locked and failed leave it NotLoaded, so the second call loads again, which makes two
  // loads.
  const std::vector<Case> cases = {
      {"stored", CredentialState::stored("t"), "t", BearerState::Kind::Token, false},
      {"empty", CredentialState::empty(), std::unexpected(NimbetError::no_bearer()), BearerState::Kind::NoToken,
       false},
      {"locked", CredentialState::locked(), std::unexpected(NimbetError::credential_store_locked()),
       BearerState::Kind::NotLoaded, true},
      {"failed", std::unexpected(CredentialStoreError{"no key"}),
       std::unexpected(NimbetError::credential_store_failure("no key")), BearerState::Kind::NotLoaded, true},
  };
  for (const Case& c : cases) {
    // CoreFixture rather than BearerFixture, so loads answer at once with load_answer.
    CoreFixture f;
    f.credentials->load_answer = c.answer;
    auto first = f.loop.run_task(f.core->bearer_token());
    ASSERT_TRUE(first) << c.what;
    EXPECT_EQ(*first, c.result) << c.what;
    EXPECT_EQ(f.core->state().bearer.state().kind, c.state) << c.what;
    auto second = f.loop.run_task(f.core->bearer_token());
    EXPECT_EQ(*second, c.result) << c.what;
    EXPECT_EQ(f.credentials->loads_started, c.later_call_loads ? 2u : 1u) << c.what;
  }
  EXPECT_EQ(to_string(NimbetError::credential_store_failure("no key")), "credential store failure: no key");
}

TEST(BearerSlot, SignInOrSignOutDuringALoadWins) {
  for (bool sign_in : {true, false}) {
    BearerFixture f;
    auto a = f.call();
    auto b = f.call();
    f.loop.run();
    if (sign_in) {
      f.core->state().bearer.set_token("new");
    } else {
      f.core->state().bearer.clear_token();
    }
    // The store's answer arrives after the sign-in or sign-out and is out of date. It must neither
    // replace the slot's state nor reach the callers, whether they lead or follow.
    f.credentials->complete_load(CredentialState::stored("old"));
    f.loop.run();
    NimbetResult<std::string> expected =
        sign_in ? NimbetResult<std::string>("new") : std::unexpected(NimbetError::no_bearer());
    EXPECT_EQ(**a, expected);
    EXPECT_EQ(**b, expected);
    EXPECT_EQ(f.core->state().bearer.state().kind,
              sign_in ? BearerState::Kind::Token : BearerState::Kind::NoToken);
  }
}

TEST(BearerSlot, DestroyedLeaderLeavesItsFollowersToLoadByThemselves) {
  BearerFixture f;
  JoinHandle leader;
  auto a = f.call(&leader);
  auto b = f.call();
  auto c = f.call();
  f.loop.run();
  ASSERT_EQ(f.credentials->loads_waiting(), 1u);
  // Cancelling the leader destroys its load as well, so the followers would wait forever if they
  // did not start their own.
  leader.cancel();
  f.loop.run();
  // Each follower asked the store itself.
  EXPECT_EQ(f.credentials->loads_started, 3u);
  // Of the three loads started, the leader's is gone and two still wait.
  EXPECT_EQ(f.credentials->loads_waiting(), 2u);
  // Each call completes the earliest waiting load, so both followers need one.
  f.credentials->complete_load(CredentialState::stored("t"));
  f.credentials->complete_load(CredentialState::stored("t"));
  f.loop.run();
  // The leader's slot stays unfilled, as its task was destroyed before it had a result.
  EXPECT_FALSE(*a);
  EXPECT_EQ(**b, NimbetResult<std::string>("t"));
  EXPECT_EQ(**c, NimbetResult<std::string>("t"));
}

TEST(BearerSlot, DestroyedLeaderWithoutFollowersLeavesNoLoadBehind) {
  BearerFixture f;
  JoinHandle leader;
  f.call(&leader);
  f.loop.run();
  // No run comes between the cancel and the next call, so the later caller must not take the dead
  // load for one still in flight and follow it.
  leader.cancel();
  auto later = f.call();
  f.loop.run();
  EXPECT_EQ(f.credentials->loads_started, 2u);
  // The cancelled load is skipped as done, so this answer goes to the second one.
  f.credentials->complete_load(CredentialState::empty());
  f.loop.run();
  ASSERT_TRUE(*later);
  EXPECT_EQ(**later, NimbetResult<std::string>(std::unexpected(NimbetError::no_bearer())));
}

TEST(BearerSlot, DestroyedFollowerLeavesTheLoadToTheOthers) {
  BearerFixture f;
  JoinHandle follower;
  auto a = f.call();
  f.call(&follower);
  auto c = f.call();
  f.loop.run();
  // Unlike a leader, a follower owns no load, so its end must not cause a second one.
  follower.cancel();
  f.credentials->complete_load(CredentialState::stored("t"));
  f.loop.run();
  EXPECT_EQ(f.credentials->loads_started, 1u);
  EXPECT_EQ(**a, NimbetResult<std::string>("t"));
  EXPECT_EQ(**c, NimbetResult<std::string>("t"));
}

TEST(BearerSlot, RejectIfCurrent) {
  struct Case {
    const char* what;
    std::optional<std::string> held;  // absent: NoToken
    bool loaded;
    std::string rejected;
    bool dropped;
  };
  // Only an exact match with the held token drops it. A late refusal of t1 must not sign out a
  // user who now holds t2, and the prefix row rules out a partial comparison.
  const std::vector<Case> cases = {
      {"current token", "t1", true, "t1", true},
      {"older token", "t2", true, "t1", false},
      {"prefix of the token", "t1", true, "t", false},
      {"no token", std::nullopt, true, "t1", false},
      {"not loaded", std::nullopt, false, "t1", false},
  };
  for (const Case& c : cases) {
    auto credentials = std::make_shared<testing::ManualCredentialStore>();
    BearerSlot slot(credentials);
    if (c.held) {
      slot.set_token(*c.held);
    } else if (c.loaded) {
      // With neither a token nor this call, the slot stays as constructed, which is the not loaded
      // row.
      slot.clear_token();
    }
    BearerState before = slot.state();
    EXPECT_EQ(slot.reject_if_current(AuthFailure::ChannelRejected, c.rejected), c.dropped) << c.what;
    if (c.dropped) {
      EXPECT_EQ(slot.state().kind, BearerState::Kind::NoToken) << c.what;
      // The store is told of the rejection once, with the reason passed in.
      EXPECT_EQ(credentials->rejections, std::vector<AuthFailure>{AuthFailure::ChannelRejected}) << c.what;
    } else {
      // A refusal that does not match leaves the slot as it was and the store uninformed.
      EXPECT_EQ(slot.state(), before) << c.what;
      EXPECT_TRUE(credentials->rejections.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace nimbet
