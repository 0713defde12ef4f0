// The session handle: views of every core state and restore outcome, the notice keys, the attempt's
// cancel flag, stored-session failures and the rejection step on the main loop.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/session_handle.hpp"
#include "support.hpp"

namespace nimbet::app {
namespace {

using Kind = NimbetError::Kind;
using V = ports::SessionView;

// Each call wraps a newly created core session, so one case's outcome can't leak into the next.
// Until restored is given an outcome, the view is starting.
std::shared_ptr<SessionHandle> fresh() { return std::make_shared<SessionHandle>(Session::create()); }

// The view depends on the core state first and on the two flags only where that state leaves room.
// Locked shows over a starting state, and unreadable supplies a notice when a signed-out state has
// no reason of its own: GrantExpired with the flag up still gives the grant_expired notice.
// Authorizing and signed-in views ignore both flags.
TEST(SessionView, EveryCoreStateMapsToItsView) {
  DeviceCode code{"ABCD-EFGH", "https://example.test/device"};
  struct Case {
    SessionState state;
    bool locked;
    bool unreadable;
    ports::SessionView view;
  } cases[] = {
      {SessionState::starting(), false, false, V::starting()},
      {SessionState::starting(), true, false, V::locked()},
      {SessionState::signed_out(), false, false, V::signed_out()},
      {SessionState::signed_out(), false, true,
       V::signed_out("session_notice_credentials_unreadable")},
      {SessionState::signed_out(SignOutReason::CredentialsUnreadable), false, false,
       V::signed_out("session_notice_credentials_unreadable")},
      {SessionState::signed_out(SignOutReason::SessionRejected), false, false,
       V::signed_out("session_notice_session_rejected")},
      {SessionState::signed_out(SignOutReason::GrantExpired), false, true,
       V::signed_out("session_notice_grant_expired")},
      {SessionState::signed_out(SignOutReason::GrantDeclined), false, false,
       V::signed_out("session_notice_grant_declined")},
      {SessionState::signed_out(SignOutReason::Offline), false, false,
       V::signed_out("session_notice_offline")},
      {SessionState::signed_out(SignOutReason::SignInFailed), false, false,
       V::signed_out("session_notice_sign_in_failed")},
      {SessionState::authorizing(), false, false, V::signing_in()},
      {SessionState::authorizing(code), true, true, V::signing_in(code)},
      {SessionState::signed_in(), true, true, V::signed_in()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_view(c.state, c.locked, c.unreadable), c.view)
        << static_cast<int>(c.state.kind) << " locked " << c.locked << " unreadable " << c.unreadable;
  }
}

TEST(SessionHandle, RestoreOutcomesDecideTheFirstView) {
  struct Case {
    RestoreOutcome outcome;
    ports::SessionView view;
  } cases[] = {
      {RestoreOutcome::Found, V::signed_in()},
      {RestoreOutcome::Missing, V::signed_out()},
      {RestoreOutcome::Locked, V::locked()},
      {RestoreOutcome::Unreadable, V::signed_out("session_notice_credentials_unreadable")},
  };
  for (const Case& c : cases) {
    // A handle serves one row only, because restored moves the session out of the starting state
    // that the next line expects.
    auto h = fresh();
    EXPECT_EQ(h->view(), V::starting());
    EXPECT_EQ(h->restored(c.outcome), c.view) << static_cast<int>(c.outcome);
  }
}

// Locked does not settle the session. It shows over a core state that is still starting, so
// restored can be called again and a later Found signs in as if it had come first.
TEST(SessionHandle, LockedStaysLockedUntilAnotherOutcome) {
  auto h = fresh();
  EXPECT_EQ(h->restored(RestoreOutcome::Locked), V::locked());
  EXPECT_EQ(h->view(), V::locked());
  EXPECT_EQ(h->restored(RestoreOutcome::Locked), V::locked());
  EXPECT_EQ(h->restored(RestoreOutcome::Found), V::signed_in());
}

// Only errors about the credential itself end a signed-in session. A locked store here gives the
// unreadable notice, unlike a Locked restore outcome, which has its own view. NoBearer signs out
// without a notice, while a transport failure or an invalid token leaves the session signed in.
TEST(SessionHandle, StoredSessionFailuresWhileSignedIn) {
  struct Case {
    NimbetError error;
    ports::SessionView view;
  } cases[] = {
      {NimbetError::of(Kind::CredentialStoreFailure, "x"),
       V::signed_out("session_notice_credentials_unreadable")},
      {NimbetError::of(Kind::CredentialStoreLocked), V::signed_out("session_notice_credentials_unreadable")},
      {NimbetError::of(Kind::NoBearer), V::signed_out()},
      {NimbetError::of(Kind::TransportFailure, "down"), V::signed_in()},
      {NimbetError::of(Kind::InvalidToken, "no"), V::signed_in()},
  };
  for (const Case& c : cases) {
    auto h = fresh();
    h->restored(RestoreOutcome::Found);
    EXPECT_EQ(h->stored_session_failed(c.error), c.view) << to_string(c.error);
  }
  // Not signed in: nothing changes, and the flag stays down.
  auto h = fresh();
  h->restored(RestoreOutcome::Missing);
  EXPECT_EQ(h->stored_session_failed(NimbetError::of(Kind::CredentialStoreFailure, "x")), V::signed_out());
  EXPECT_FALSE(h->credentials_unreadable());
}

// The signing-in view hides the unreadable flag, so seeing that view doesn't prove that the flag
// was lowered. The cancel at the end does: with the flag still up, the signed-out view would carry
// the credentials notice again.
TEST(SessionHandle, NewAttemptLowersTheUnreadableNotice) {
  auto h = fresh();
  h->restored(RestoreOutcome::Found);
  h->stored_session_failed(NimbetError::of(Kind::CredentialStoreFailure, "x"));
  auto attempt = h->begin_sign_in();
  ASSERT_TRUE(attempt.has_value());
  EXPECT_EQ(h->view(), V::signing_in());
  auto [view, was_in_flight] = h->cancel_sign_in();
  EXPECT_TRUE(was_in_flight);
  // The attempt holds the flag that the cancel raises, so whoever runs the attempt can notice the
  // cancel without asking the handle.
  EXPECT_TRUE(attempt->cancelled->load());
  EXPECT_EQ(view, V::signed_out());
}

TEST(SessionHandle, AttemptsOnlyBeginFromSignedOut) {
  auto h = fresh();
  EXPECT_FALSE(h->begin_sign_in().has_value());  // Starting
  h->restored(RestoreOutcome::Found);
  EXPECT_FALSE(h->begin_sign_in().has_value());  // SignedIn
  // Cancelling without an attempt in flight is not a no-op: it takes the signed-in session to
  // signed out, which is what lets the next begin succeed. The second value tells the caller that
  // no attempt was stopped.
  auto [view, was_in_flight] = h->cancel_sign_in();
  EXPECT_FALSE(was_in_flight);
  EXPECT_EQ(view, V::signed_out());
  EXPECT_TRUE(h->begin_sign_in().has_value());
}

// Results may arrive after the user has cancelled. Neither a late error nor a late success may
// change the view: the expired-token error adds no notice, and the success is answered with
// cancelled set to true instead of signing in.
TEST(SessionHandle, CancelledAttemptIgnoresItsFailureAndItsSuccess) {
  auto h = fresh();
  h->restored(RestoreOutcome::Missing);
  auto attempt = h->begin_sign_in();
  ASSERT_TRUE(attempt);
  // The code goes to the core session under the attempt's generation, which ties it to this
  // attempt; the view then changes from plain signing in to signing in with the code.
  h->session()->code_issued(attempt->generation, "ABCD", "https://example.test/a");
  EXPECT_EQ(h->view(), V::signing_in(DeviceCode{"ABCD", "https://example.test/a"}));
  h->cancel_sign_in();
  EXPECT_EQ(h->sign_in_failed(*attempt, NimbetError::of(Kind::ExpiredToken, "late")), V::signed_out());
  auto [view, cancelled] = h->signed_in(*attempt);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(view, V::signed_out());
}

// An attempt turns its error into a sign-out reason. The same kind can act differently elsewhere:
// TransportFailure ends an attempt with the offline notice but leaves a stored session signed in.
// ServerError has no notice of its own and gets the general sign_in_failed one.
TEST(SessionHandle, AttemptEndsWithTheReasonOfItsError) {
  struct Case {
    NimbetError error;
    ports::SessionView view;
  } cases[] = {
      {NimbetError::of(Kind::ExpiredToken, "e"), V::signed_out("session_notice_grant_expired")},
      {NimbetError::of(Kind::AccessDenied, "d"), V::signed_out("session_notice_grant_declined")},
      {NimbetError::of(Kind::TransportFailure, "t"), V::signed_out("session_notice_offline")},
      {NimbetError::of(Kind::ServerError, "s"), V::signed_out("session_notice_sign_in_failed")},
  };
  for (const Case& c : cases) {
    auto h = fresh();
    h->restored(RestoreOutcome::Missing);
    auto attempt = h->begin_sign_in();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(h->sign_in_failed(*attempt, c.error), c.view) << to_string(c.error);
  }
  auto h = fresh();
  h->restored(RestoreOutcome::Missing);
  auto attempt = h->begin_sign_in();
  auto [view, cancelled] = h->signed_in(*attempt);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(view, V::signed_in());
  // A second report of the finished attempt finds the slot empty: cancelling has nothing in flight.
  EXPECT_FALSE(h->cancel_sign_in().second);
}

TEST(SessionHandle, RejectionSignsOutOnTheMainLoopEvenWithoutAWindow) {
  // Drains the default context first, so that the pumps below run what this test scheduled and not
  // leftovers.
  testing::pump_idle();
  auto h = fresh();
  h->restored(RestoreOutcome::Found);
  schedule_rejection_sign_out(h, {});  // the window is gone: nothing to show it on
  EXPECT_EQ(h->view(), V::signed_in());  // not inline
  testing::pump_idle();
  EXPECT_EQ(h->view(), V::signed_out("session_notice_session_rejected"));

  // The callback shares ownership of the result, so the place it writes to exists for as long as
  // the scheduled step holds the callback.
  auto shown = std::make_shared<std::optional<ports::SessionView>>();
  auto h2 = fresh();
  h2->restored(RestoreOutcome::Found);
  schedule_rejection_sign_out(h2, [shown](const ports::SessionView& v) { *shown = v; });
  testing::pump_idle();
  EXPECT_EQ(*shown, V::signed_out("session_notice_session_rejected"));
}

}  // namespace
}  // namespace nimbet::app
