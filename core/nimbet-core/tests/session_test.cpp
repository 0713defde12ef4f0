/*
 * Drives a Session by direct calls and compares the state each call returns with the one expected.
 * A fresh session waits in starting until the credentials are loaded. A sign-in attempt opens with
 * begin_sign_in, which hands out a generation number, and code_issued and sign_in_failed pass that
 * number back so that news of another attempt changes nothing. The enter helper replays the calls
 * that lead to a wanted state, and the table test then applies one more call from there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session.hpp"

namespace nimbet {
namespace {

using S = SessionState;
const DeviceCode kCode{"ABCD-EFGH", "https://example.test/device"};

// Brings a fresh session into the given state; returns the generation of the attempt in flight (or 0).
std::uint64_t enter(Session& s, const S& state) {
  switch (state.kind) {
    case S::Kind::Starting: return 0;
    case S::Kind::SignedIn: s.credentials_loaded(RestoreOutcome::Found); return 0;
    case S::Kind::SignedOut:
      // Unreadable credentials are a reason that the load itself yields, so no attempt is begun
      // and the result stays 0.
      if (state.reason == SignOutReason::CredentialsUnreadable) {
        s.credentials_loaded(RestoreOutcome::Unreadable);
      } else {
        s.credentials_loaded(RestoreOutcome::Missing);
        // Any other reason is reached through a real attempt that fails with a server error, which
        // gives SignInFailed. Asking for a different reason trips the check below.
        if (state.reason) {
          std::uint64_t g = *s.begin_sign_in();
          s.sign_in_failed(g, NimbetError::server_error("x"));
          EXPECT_EQ(s.snapshot(), S::signed_out(SignOutReason::SignInFailed));
          // The attempt is over, but its number still counts as current: the "failed, current" row
          // passes it back and is obeyed.
          return g;
        }
      }
      return 0;
    case S::Kind::Authorizing: {
      s.credentials_loaded(RestoreOutcome::Missing);
      // begin_sign_in gives nullopt unless the session is signed out, so the Missing load has to
      // come before this dereference.
      std::uint64_t g = *s.begin_sign_in();
      if (state.code) s.code_issued(g, state.code->user_code, state.code->verification_uri);
      return g;
    }
  }
  return 0;
}

// Applies every row's call to a fresh session in each of the six states. Reading "rejected"
// across, the first five states stay as they are and signed in alone turns into signed out with
// SessionRejected.
TEST(Session, TransitionTable) {
  const S starting = S::starting();
  const S out = S::signed_out();
  const S out_failed = S::signed_out(SignOutReason::SignInFailed);
  const S authorizing = S::authorizing();
  const S with_code = S::authorizing(kCode);
  const S in = S::signed_in();
  const std::vector<S> all = {starting, out, out_failed, authorizing, with_code, in};

  using Op = std::function<S(Session&, std::uint64_t current)>;
  struct Row {
    std::string name;
    // Gets the generation that enter returned; a row passes g for the current attempt and g + 1
    // for a foreign one.
    Op op;
    // The state each of `all` goes to, in the same order.
    std::vector<S> results;
  };
  const std::vector<Row> rows = {
      {"loaded found", [](Session& s, auto) { return s.credentials_loaded(RestoreOutcome::Found); },
       {in, out, out_failed, authorizing, with_code, in}},
      {"loaded missing", [](Session& s, auto) { return s.credentials_loaded(RestoreOutcome::Missing); },
       {out, out, out_failed, authorizing, with_code, in}},
      {"loaded locked", [](Session& s, auto) { return s.credentials_loaded(RestoreOutcome::Locked); },
       {starting, out, out_failed, authorizing, with_code, in}},
      {"loaded unreadable", [](Session& s, auto) { return s.credentials_loaded(RestoreOutcome::Unreadable); },
       {S::signed_out(SignOutReason::CredentialsUnreadable), out, out_failed, authorizing, with_code, in}},
      {"code issued, current",
       [](Session& s, std::uint64_t g) { return s.code_issued(g, "NEW", "https://n"); },
       {starting, out, out_failed, S::authorizing(DeviceCode{"NEW", "https://n"}),
        S::authorizing(DeviceCode{"NEW", "https://n"}), in}},
      {"code issued, stale",
       [](Session& s, std::uint64_t g) { return s.code_issued(g + 1, "NEW", "https://n"); },
       {starting, out, out_failed, authorizing, with_code, in}},
      {"signed in", [](Session& s, auto) { return s.signed_in(); }, {in, in, in, in, in, in}},
      {"cancel", [](Session& s, auto) { return s.cancel_sign_in(); }, {out, out, out, out, out, out}},
      {"sign out", [](Session& s, auto) { return s.sign_out(); }, {out, out, out, out, out, out}},
      {"rejected", [](Session& s, auto) { return s.session_rejected(); },
       {starting, out, out_failed, authorizing, with_code, S::signed_out(SignOutReason::SessionRejected)}},
      {"failed, current", [](Session& s, std::uint64_t g) {
         // The generation decides here, not the state: even a signed-in session is signed out.
         // From starting, g is 0, which matches a session that has not begun an attempt.
         return s.sign_in_failed(g, NimbetError::access_denied("no"));
       },
       std::vector<S>(6, S::signed_out(SignOutReason::GrantDeclined))},
      {"failed, stale", [](Session& s, std::uint64_t g) {
         // g + 1 lies ahead of the current number, so ignoring it shows that the generations must
         // be equal, not merely recent enough.
         return s.sign_in_failed(g + 1, NimbetError::access_denied("no"));
       },
       {starting, out, out_failed, authorizing, with_code, in}},
  };
  for (const Row& row : rows) {
    // Results are paired with `all` by index, so a short row would be read past its end.
    ASSERT_EQ(row.results.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      Session s;
      std::uint64_t g = enter(s, all[i]);
      // Confirms that enter arrived before the call under test runs; otherwise a wrong start could
      // pass for a wrong transition.
      ASSERT_EQ(s.snapshot(), all[i]);
      S result = row.op(s, g);
      EXPECT_EQ(result, row.results[i]) << row.name << " from state " << i;
      EXPECT_EQ(s.snapshot(), result) << row.name << " from state " << i;
    }
  }
}

TEST(Session, BeginStartsOnlyFromSignedOut) {
  for (const S& state : {S::starting(), S::authorizing(), S::authorizing(kCode), S::signed_in()}) {
    Session s;
    enter(s, state);
    // A refused begin gives no generation and leaves the state alone, including a device code
    // already shown.
    EXPECT_EQ(s.begin_sign_in(), std::nullopt);
    EXPECT_EQ(s.snapshot(), state);
  }
  Session s;
  s.credentials_loaded(RestoreOutcome::Unreadable);
  EXPECT_EQ(s.begin_sign_in(), 1u);
  EXPECT_EQ(s.snapshot(), S::authorizing());
  s.sign_in_failed(1, NimbetError::transport_failure("down"));
  EXPECT_EQ(s.begin_sign_in(), 2u);  // also from signed out with a reason
}

// Cancelling does not free a generation: the next attempt gets 2, so the late code and failure of
// attempt 1 leave it authorizing without a code.
TEST(Session, StaleGenerationsAreIgnored) {
  Session s;
  s.credentials_loaded(RestoreOutcome::Missing);
  EXPECT_EQ(s.begin_sign_in(), 1u);
  s.cancel_sign_in();
  EXPECT_EQ(s.begin_sign_in(), 2u);
  EXPECT_EQ(s.code_issued(1, "OLD", "https://old"), S::authorizing());
  EXPECT_EQ(s.sign_in_failed(1, NimbetError::expired_token("late")), S::authorizing());
  EXPECT_EQ(s.code_issued(2, "NEW", "https://new"), S::authorizing(DeviceCode{"NEW", "https://new"}));
  // The current attempt's failure signs out even after the state became signed in meanwhile.
  s.signed_in();
  EXPECT_EQ(s.sign_in_failed(2, NimbetError::expired_token("late")),
            S::signed_out(SignOutReason::GrantExpired));
}

// An expired token, a refusal and a transport failure have reasons of their own; the other errors
// tried here share SignInFailed.
TEST(Session, FailureReasons) {
  struct Case {
    NimbetError error;
    SignOutReason reason;
  };
  const std::vector<Case> cases = {
      {NimbetError::expired_token("x"), SignOutReason::GrantExpired},
      {NimbetError::access_denied("x"), SignOutReason::GrantDeclined},
      {NimbetError::transport_failure("x"), SignOutReason::Offline},
      {NimbetError::invalid_grant("x"), SignOutReason::SignInFailed},
      {NimbetError::server_error("x"), SignOutReason::SignInFailed},
      {NimbetError::no_bearer(), SignOutReason::SignInFailed},
  };
  for (const Case& c : cases) {
    Session s;
    s.credentials_loaded(RestoreOutcome::Missing);
    std::uint64_t g = *s.begin_sign_in();
    EXPECT_EQ(s.sign_in_failed(g, c.error), S::signed_out(c.reason)) << to_string(c.error);
  }
  EXPECT_EQ(to_string(SignOutReason::CredentialsUnreadable), "credentials_unreadable");
  EXPECT_EQ(to_string(SignOutReason::SignInFailed), "sign_in_failed");
}

// Locked decides nothing, so a later load can still move the session. Once Found has done so, a
// further Missing is ignored.
TEST(Session, LockedKeepsStartingUntilARealOutcome) {
  Session s;
  EXPECT_EQ(s.credentials_loaded(RestoreOutcome::Locked), S::starting());
  EXPECT_EQ(s.credentials_loaded(RestoreOutcome::Found), S::signed_in());
  EXPECT_EQ(s.credentials_loaded(RestoreOutcome::Missing), S::signed_in());
}

}  // namespace
}  // namespace nimbet
