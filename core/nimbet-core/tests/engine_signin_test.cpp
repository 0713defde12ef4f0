/*
 * Drives the sign-in and sign-out code of nimbet against scripted HTTP answers, fake credential
 * storage and a loop whose clock the tests move by hand. The tests follow the path of a sign-in:
 * checking the approval address, asking for a device code, polling for the token, storing it, and
 * the task that shows all this to a host. The sign-out tests then check what is cleared and what
 * must survive when another sign-in finishes in between. Answers are queued before the request
 * that consumes them, and a sleeping task goes on only after the loop's clock is advanced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signin_drivers_support.hpp"
#include "nimbet/auth.hpp"
#include "nimbet/grant.hpp"

namespace nimbet {
namespace {

using namespace signin_drivers_test;
using Kind = NimbetError::Kind;

// Builds the service's answer to the authorize request. The doubled braces are std::format escapes
// for literal ones, and the arguments go in as expiry, interval, address, which differs from the
// parameter order. Tests replace only the complete address, so the plain one stays usable for
// display.
std::string authorize_json(std::int64_t interval, std::int64_t expires_in,
                           std::string_view complete = "https://approve.test/device?code=ABCD") {
  return std::format(
      R"({{"device_code":"dc","expires_in":{},"interval":{},"user_code":"ABCD",)"
      R"("verification_uri":"https://approve.test/device","verification_uri_complete":"{}"}})",
      expires_in, interval, complete);
}

// The decoded counterpart of authorize_json with its default address: DeviceAuthorize compares
// against it, and the grant tests pass it straight to the poll, so their first recorded request is
// already a token request. Both helpers must keep the same values.
api::DeviceAuthorizeOutput authorization(std::int64_t interval, std::int64_t expires_in) {
  return api::DeviceAuthorizeOutput{.device_code = "dc", .expires_in = expires_in, .interval = interval,
                                    .user_code = "ABCD", .verification_uri = "https://approve.test/device",
                                    .verification_uri_complete = "https://approve.test/device?code=ABCD"};
}

// The token type is a parameter because its spelling matters: the poll accepts "Bearer" but turns
// "bearer" into a serialization failure, as PollTiming shows.
HttpResult token_answer(std::string token = "new-token", std::string_view type = "Bearer") {
  return ok_json(std::format(R"({{"access_token":"{}","token_type":"{}"}})", token, type));
}

// ---- the approval address ----

TEST(VerificationUrl, OnlyWebAddressesThatParseAreUsable) {
  struct Case {
    std::string_view address;
    bool plaintext;
    bool usable;
  } cases[] = {
      {"https://approve.test/device?code=1", false, true},
      {"HTTPS://approve.test", false, true},
      {"https://user:pw@approve.test:8443/x", false, true},
      {"https://[::1]:8443/x", false, true},
      {"https://approve.test?x=1#y", false, true},
      {"http://approve.test/device", false, false},
      {"http://approve.test/device", true, true},
      {"https:approve.test/device", false, false},      // no "//" after the scheme
      {"https:?//approve.test", false, false},          // "//" only in the query
      {"https:///device", false, false},                // empty host
      {"https://user@/device", false, false},           // empty host after the user part
      {"https://[]/device", false, false},              // empty bracketed host
      {"https://:443/device", false, false},            // empty host before the port
      {"1https://approve.test", false, false},          // scheme begins with a digit
      {"://approve.test", false, false},                // empty scheme
      {"approve.test/device", false, false},            // no scheme at all
      {"ht_tp://approve.test", false, false},           // character outside the scheme's set
      {"h\xC3\xA9ttps://approve.test", false, false},   // non-ASCII letter in the scheme
      {"javascript://approve.test/%0Aalert(1)", false, false},  // parses, but no web scheme
      {"file://approve.test/etc/passwd", true, false},
      {"smb://approve.test/share", false, false},
      {"httpsx://approve.test", false, false},
  };
  for (const auto& c : cases) {
    auto r = check_verification_url(c.address, c.plaintext);
    EXPECT_EQ(r.has_value(), c.usable) << c.address;
    if (r) {
      EXPECT_EQ(*r, c.address);  // the argument itself, not a rebuilt address
    } else {
      // Each refusal gives the same error, whether the address failed to parse or merely has the
      // wrong scheme, so callers cannot tell the two apart.
      EXPECT_EQ(r.error(), NimbetError::serialization_failure("unusable verification URL")) << c.address;
    }
  }
}

TEST(VerificationUrl, ParseSplitsSchemeHostAndRest) {
  EXPECT_EQ(parse_url("https://u@h@approve.test:1/p?q#f"),
            (ParsedUrl{.scheme = "https", .host = "approve.test", .rest = "/p?q#f"}));
  // Brackets are removed from the host but "%25" is left undecoded. The scheme may hold digits,
  // "+", "." and "-" after its first letter.
  EXPECT_EQ(parse_url("x+y.z-1://[fe80::1%25en0]:9/a"),
            (ParsedUrl{.scheme = "x+y.z-1", .host = "fe80::1%25en0", .rest = "/a"}));
  // A missing closing bracket is tolerated by the parser: everything after "[" becomes the host
  // and rest is empty.
  EXPECT_EQ(parse_url("https://[::1"), (ParsedUrl{.scheme = "https", .host = "::1", .rest = ""}));
  // The first "?" already ends the host, so the later "/" belongs to the query and does not begin
  // a path.
  EXPECT_EQ(parse_url("https://h?a/b"), (ParsedUrl{.scheme = "https", .host = "h", .rest = "?a/b"}));
}

// ---- authorization and the token poll ----

TEST(DeviceAuthorize, SendsTheCleanedLabelWithoutBearer) {
  // Rows cover the cleaning of the label: surrounding blanks and tabs are removed, 150 characters
  // are cut to 100, and a label that is blank after trimming is left out just like an absent one,
  // giving "{}" and not an empty string.
  struct Case {
    std::optional<std::string> name;
    std::string body;
  } cases[] = {
      {"  desk-host \t", R"({"label":"desk-host"})"},
      {std::string(150, 'a'), std::format(R"({{"label":"{}"}})", std::string(100, 'a'))},
      {"     ", "{}"},
      {std::nullopt, "{}"},
  };
  for (const auto& c : cases) {
    Engine e;
    e.http->push_json(200, authorize_json(5, 600));
    auto r = e.loop.run_task(authorize_device(e.core, c.name));
    // Two layers are checked: r is empty if the task did not finish, and *r holds either the
    // authorization or an error.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, authorization(5, 600));
    const auto& req = e.http->request(0);
    EXPECT_EQ(req.method, HttpMethod::Post);
    EXPECT_EQ(req.url, url("/auth/device"));
    EXPECT_EQ(req.body, c.body);
    // Comparing the whole header list also proves that no authorization header was sent, which a
    // lookup of single headers would not show.
    EXPECT_EQ(req.headers,
              (HeaderList{{"content-type", "application/json"}, {"accept", "application/json"}}));
  }
}

// The three queued answers are used up in order, one for each call: no connection, a body that
// lacks required fields, and a problem sent by the service. The order of the pushes must therefore
// match the order of the expectations.
TEST(DeviceAuthorize, FailuresAreReturned) {
  Engine e;
  e.http->push(transport_down());
  e.http->push(ok_json(R"({"device_code":"dc"})"));
  e.http->push(problem("invalid_parameters"));
  EXPECT_EQ(e.loop.run_task(authorize_device(e.core, "h"))->error().kind, Kind::TransportFailure);
  EXPECT_EQ(e.loop.run_task(authorize_device(e.core, "h"))->error().kind, Kind::SerializationFailure);
  EXPECT_EQ(e.loop.run_task(authorize_device(e.core, "h"))->error().kind, Kind::InvalidParameters);
}

// Each row scripts the answers to the token requests and lists the exact times at which those
// requests must leave. A wait comes before the first request too, and a request falling exactly on
// the expiry is still sent.
TEST(DeviceGrant, PollTiming) {
  struct Case {
    const char* what;
    std::int64_t interval, expires_in;
    std::vector<HttpResult> answers;
    std::vector<std::uint64_t> sent_at;  // ms
    std::optional<Kind> error;           // none: granted
  };
  auto pending = [] { return problem("authorization_pending"); };
  // Leaving the hint empty sends no retry-after header at all, which is a different case from a
  // hint of "0".
  auto throttled = [](std::optional<std::string> hint) {
    HeaderList h;
    if (hint) h.emplace_back("retry-after", *hint);
    return problem("throttled", 429, h);
  };
  std::vector<Case> cases;
  const Kind expired = Kind::ExpiredToken;
  // Waits of 5 s put the requests at 5000 and 10000. The second coincides with the 10 s expiry,
  // and since it is still pending the poll ends there with ExpiredToken.
  cases.push_back({"interval 5, expiry 10", 5, 10, {pending(), pending()}, {5000, 10000}, expired});
  cases.push_back({"interval 3", 3, 3, {token_answer()}, {3000}, std::nullopt});
  // An interval of 0 is treated as 1 s, as is the negative one in the next row, so a bad value
  // from the service cannot turn the poll into a busy loop.
  cases.push_back({"interval 0", 0, 3, {pending(), pending(), pending()}, {1000, 2000, 3000}, expired});
  cases.push_back({"interval -5", -5, 2, {pending(), pending()}, {1000, 2000}, Kind::ExpiredToken});
  // With no lifetime left the poll fails before its first request, so both lists are empty.
  cases.push_back({"expiry 0", 5, 0, {}, {}, Kind::ExpiredToken});
  cases.push_back({"negative expiry", 1, -10, {}, {}, Kind::ExpiredToken});
  // The 30 s hint stretches one wait only: 5000 + 30000 = 35000, after which the 5 s interval
  // applies again and the last request meets the 40 s expiry at 40000.
  cases.push_back({"throttled, hint 30", 5, 40, {throttled("30"), pending(), pending()}, {5000, 35000, 40000},
                   Kind::ExpiredToken});
  cases.push_back({"throttled, hint 0", 5, 6, {throttled("0"), pending()}, {5000, 6000}, Kind::ExpiredToken});
  cases.push_back({"throttled, no hint", 5, 10, {throttled({}), pending()}, {5000, 10000}, expired});
  // Lost connections neither end the poll nor slow it down: three failures keep the 2 s step, and
  // the fourth request at 8000 gets the token.
  cases.push_back({"transport failures", 2, 60,
                   {transport_down(), transport_down(), transport_down(), token_answer()},
                   {2000, 4000, 6000, 8000}, std::nullopt});
  // From here on the answers are final: each row sees one request at 5000 and then the error,
  // although 55 s of the code's lifetime remain.
  cases.push_back({"declined", 5, 60, {problem("access_denied")}, {5000}, Kind::AccessDenied});
  cases.push_back({"expired code", 5, 60, {problem("expired_token")}, {5000}, Kind::ExpiredToken});
  cases.push_back({"slow_down is not kept polling", 5, 60, {problem("slow_down")}, {5000},
                   Kind::UnrecognizedProblem});
  cases.push_back({"lower-case token type", 5, 60, {token_answer("t", "bearer")}, {5000},
                   Kind::SerializationFailure});

  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    for (auto& a : c.answers) e.http->push(std::move(a));
    auto done = e.loop.start(await_device_grant(e.core, authorization(c.interval, c.expires_in)));
    Timeline t{e};
    // The limit lies far beyond the longest expiry in the table, 60 s, so reaching it means the
    // poll failed to stop by itself.
    t.run_until(1'000'000, [&] { return done->has_value(); });
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ(t.sent, c.sent_at);
    // A finished poll must leave no sleep behind, as an armed timer would mean that something is
    // still waiting.
    EXPECT_EQ(e.loop.timer->armed(), 0u);
    if (c.error) {
      ASSERT_FALSE(**done);
      EXPECT_EQ((*done)->error().kind, *c.error);
      // A poll that ends in an error must not have touched the credential store or the bearer
      // slot.
      EXPECT_TRUE(e.credentials->saved.empty());
      EXPECT_FALSE(e.core->state().bearer.is_set());
    } else {
      EXPECT_TRUE(**done);
    }
  }
}

// Because an expiry of 0 needs no wait, the task finishes without the clock being advanced. The
// text is pinned here since PollTiming compares only the kind of error.
TEST(DeviceGrant, ExpiryText) {
  Engine e;
  auto r = e.loop.run_task(await_device_grant(e.core, authorization(5, 0)));
  EXPECT_EQ(r->error(), NimbetError::expired_token("device code expired before approval"));
  EXPECT_TRUE(e.http->requests().empty());
}

TEST(DeviceGrant, TokenRequestBody) {
  Engine e;
  e.http->push(token_answer());
  auto done = e.loop.start(await_device_grant(e.core, authorization(1, 10)));
  // Runs the task up to its first sleep. Advancing the clock before that would find no timer to
  // fire, so the order of these two calls matters in the other grant tests as well.
  e.loop.run();
  e.loop.advance(1000);
  ASSERT_TRUE(*done && **done);
  const auto& req = e.http->request(0);
  EXPECT_EQ(req.method, HttpMethod::Post);
  EXPECT_EQ(req.url, url("/auth/token"));
  EXPECT_EQ(req.body, R"({"device_code":"dc","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  EXPECT_FALSE(header(req, "authorization"));
}

// Fills the local state with rows, a quiet window and an alert destination of the previous
// account, then lets a grant complete and checks that all of it is gone while the new token is
// both in the slot and in the credential store.
TEST(DeviceGrant, TakeOverResetsTheLocalStateForTheNewAccount) {
  Engine e;
  test::put(*e.store, {test::record(1), test::record(2)});
  ASSERT_TRUE(e.store->save_quiet_window("23:00", "06:00"));
  e.core->state().remember_alert_destination(77);
  // Takes the flag down first, so that finding it set at the end can only come from the grant.
  e.core->state().registration_dirty.take();
  std::uint64_t epoch = e.core->state().session_epoch.load();

  e.http->push(token_answer("fresh"));
  auto done = e.loop.start(await_device_grant(e.core, authorization(1, 10)));
  e.loop.run();
  e.loop.advance(1000);
  ASSERT_TRUE(*done && **done);
  EXPECT_EQ(e.credentials->stored, "fresh");
  EXPECT_EQ(e.core->state().bearer.state(), (BearerState{BearerState::Kind::Token, "fresh"}));
  EXPECT_TRUE(e.visible_ids().empty());
  EXPECT_EQ(e.store->quiet_window().value(), std::nullopt);
  EXPECT_EQ(e.core->state().alert_destination_id.load(), 0);
  // The destination must vanish from the store as well as from memory; the line above checks only
  // the value in memory.
  EXPECT_EQ(e.store->alert_destination_id().value(), std::nullopt);
  EXPECT_TRUE(e.core->state().registration_dirty.is_set());
  EXPECT_EQ(e.core->state().session_epoch.load(), epoch);  // not an account reset
}

// The token that could not be saved is ended at the service, whatever the service answers to that.
TEST(DeviceGrant, AFailedSaveRevokesTheTokenAndLeavesSlotAndStoreAlone) {
  const std::vector<std::pair<const char*, HttpResult>> revocation_answers = {
      {"ended", status_only(204)},
      {"refused", problem("server_error", 500)},
      {"offline", transport_down()},
  };
  for (const auto& [name, answer] : revocation_answers) {
    SCOPED_TRACE(name);
    Engine e;
    test::put(*e.store, {test::record(1)});
    // Makes the save fail after the service has already issued the token, which leaves a live
    // session that nobody on this side can use.
    e.credentials->save_answer = std::unexpected(CredentialStoreError{"disk full"});
    e.http->push(token_answer("fresh"));
    e.http->push(answer);
    auto done = e.loop.start(await_device_grant(e.core, authorization(1, 10)));
    e.loop.run();
    e.loop.advance(1000);
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ((*done)->error(), NimbetError::credential_store_failure("disk full"));
    // Nothing loaded the slot beforehand and the failed save did not fill it, so it is still in
    // its initial state.
    EXPECT_EQ(e.core->state().bearer.state().kind, BearerState::Kind::NotLoaded);
    EXPECT_EQ(e.visible_ids(), (std::vector<std::int64_t>{1}));
    // The first request fetched the token and the second revokes it. The scripted outcome of the
    // second must not change the error returned above, which stays that of the save.
    ASSERT_EQ(e.http->requests().size(), 2u);
    const auto& revoke = e.http->request(1);
    EXPECT_EQ(revoke.method, HttpMethod::Delete);
    EXPECT_EQ(revoke.url, url("/auth/session"));
    // The unsaved token has to be sent explicitly, since the bearer slot never received it.
    EXPECT_EQ(header(revoke, "authorization"), "Bearer fresh");
    EXPECT_EQ(revoke.body, std::nullopt);
    // Ending its own token is not an authentication failure, so the credential store must not hear
    // of a rejection.
    EXPECT_TRUE(e.credentials->rejections.empty());
  }
}

// ---- the sign-in task ----

struct SignInTask : ::testing::Test {
  Engine e;
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  SignInAttempt attempt = host->begin();
  JoinHandle handle;
  std::shared_ptr<std::optional<Unit>> done;

  // Brings the task to its first poll sleep, provided the address is usable. The answer to the
  // token request must be queued before the clock is advanced by the 5 s interval, and the code
  // expires after 60 s.
  void start(std::string_view complete = "https://approve.test/device?code=ABCD") {
    e.http->push_json(200, authorize_json(5, 60, complete));
    done = e.loop.start(device_sign_in(e.core, browser, host, "desk", attempt), &handle);
    e.loop.run();
  }
  SessionState state() const { return host->session->snapshot(); }
};

// While the browser is open the session state carries no code, and the host is shown nothing until
// the sign-in succeeds. That is why shown holds a single entry at the end.
TEST_F(SignInTask, OpenedBrowserKeepsTheCodeHiddenUntilSignedIn) {
  start();
  EXPECT_EQ(browser->opened, (std::vector<std::string>{"https://approve.test/device?code=ABCD"}));
  EXPECT_EQ(state(), SessionState::authorizing());
  EXPECT_TRUE(host->warnings.empty());
  e.http->push(token_answer());
  e.loop.advance(5000);
  ASSERT_TRUE(*done);
  EXPECT_EQ(state(), SessionState::signed_in());
  EXPECT_EQ(host->shown, (std::vector<SessionState>{SessionState::signed_in()}));
  EXPECT_EQ(host->cleanups, 0);
  EXPECT_EQ(e.credentials->stored, "new-token");
}

// The fallback shows the short verification address together with the code to type, not the
// complete address that already contains the code. The browser's failure is only a warning and the
// poll continues.
TEST_F(SignInTask, FailedBrowserShowsTheCodeAndTheAddress) {
  browser->result = std::unexpected(std::string("no handler"));
  start();
  EXPECT_EQ(host->warnings,
            (std::vector<std::string>{"no browser opened for the approval page (no handler)"}));
  EXPECT_EQ(state(), SessionState::authorizing(DeviceCode{"ABCD", "https://approve.test/device"}));
  EXPECT_EQ(host->shown, (std::vector<SessionState>{state()}));
  EXPECT_FALSE(*done);  // still polling
  EXPECT_EQ(e.loop.timer->armed(), 1u);
}

// Builds its own engine, browser and host for each address, because an attempt that has ended
// cannot serve the next round.
TEST_F(SignInTask, UnusableAddressEndsTheAttemptBeforeTheBrowser) {
  for (std::string_view complete :
       {"smb://approve.test/share", "https:approve.test", "https:///x", "9a://host"}) {
    SCOPED_TRACE(complete);
    Engine fresh;
    auto b = std::make_shared<FakeBrowser>();
    auto h = std::make_shared<FakeHost>();
    SignInAttempt a = h->begin();
    fresh.http->push_json(200, authorize_json(5, 60, complete));
    auto finished = fresh.loop.run_task(device_sign_in(fresh.core, b, h, "desk", a));
    ASSERT_TRUE(finished);
    EXPECT_TRUE(b->opened.empty());
    EXPECT_EQ(h->warnings,
              (std::vector<std::string>{
                  "the approval URL is unusable (serialization failure: unusable verification URL)"}));
    EXPECT_EQ(h->session->snapshot(), SessionState::signed_out(SignOutReason::SignInFailed));
    // Only the authorize request was made: the address is checked before the browser and before
    // the poll, so a refused one leads to no token request.
    EXPECT_EQ(fresh.http->requests().size(), 1u);
    EXPECT_EQ(fresh.loop.timer->armed(), 0u);
  }
}

// Does not use start(), which would queue a good authorize answer ahead of the failure. A lost
// connection during authorization ends the attempt at once with its own reason, Offline, unlike
// the poll, which rides it out.
TEST_F(SignInTask, FailureReasonsReachTheSession) {
  e.http->push(transport_down());
  done = e.loop.start(device_sign_in(e.core, browser, host, "desk", attempt));
  e.loop.run();
  ASSERT_TRUE(*done);
  EXPECT_EQ(state(), SessionState::signed_out(SignOutReason::Offline));
}

// The clock stands at 5000 after the first token request, so the next is due at 10000. Cancelling
// at 7000 has to disarm that timer, and a further 60 s must bring neither a request nor a saved
// token.
TEST_F(SignInTask, CancellingDuringTheSecondSleepStopsEverything) {
  start();
  e.http->push(problem("authorization_pending"));
  e.loop.advance(5000);  // first token request, then the second sleep
  ASSERT_EQ(e.http->requests().size(), 2u);
  e.loop.advance(2000);
  ASSERT_EQ(e.loop.timer->armed(), 1u);
  // Sets the attempt's flag and destroys the task, the two halves of a cancellation. The next test
  // sets only the flag.
  attempt.cancelled->store(true);
  handle.cancel();
  EXPECT_EQ(e.loop.timer->armed(), 0u);
  e.loop.advance(60'000);
  EXPECT_EQ(e.http->requests().size(), 2u);
  EXPECT_FALSE(*done);
  EXPECT_TRUE(host->shown.empty());
  EXPECT_TRUE(e.credentials->saved.empty());
}

// The grant completes although its attempt was cancelled, so a token now exists that the user did
// not want. The task must start the host's clean-up once and must not show a signed-in state.
TEST_F(SignInTask, AGrantForACancelledAttemptStartsTheCleanUp) {
  start();
  attempt.cancelled->store(true);  // cancelled, but the task was not destroyed in time
  e.http->push(token_answer());
  e.loop.advance(5000);
  ASSERT_TRUE(*done);
  EXPECT_EQ(host->cleanups, 1);
  EXPECT_TRUE(host->shown.empty());
}

// ---- sign-out ----

struct SignOut : ::testing::Test {
  Engine e;
  void SetUp() override {
    e.credentials->stored = "tok";
    test::put(*e.store, {test::record(1)});
    ASSERT_TRUE(e.store->save_quiet_window("23:00", "06:00"));
    e.core->state().remember_alert_destination(9);
  }
  // Takes the epoch read before the sign-out, because the reset must raise it by exactly one. The
  // empty list of rejections tells a wanted sign-out from a token refused by the service.
  void expect_signed_out(std::uint64_t epoch_before) {
    EXPECT_EQ(e.core->state().bearer.state().kind, BearerState::Kind::NoToken);
    EXPECT_EQ(e.credentials->stored, std::nullopt);
    EXPECT_EQ(e.credentials->clears, 1u);
    EXPECT_TRUE(e.visible_ids().empty());
    EXPECT_EQ(e.store->quiet_window().value(), std::nullopt);
    EXPECT_EQ(e.core->state().alert_destination_id.load(), 0);
    EXPECT_EQ(e.core->state().registered(), std::nullopt);
    EXPECT_EQ(e.core->state().session_epoch.load(), epoch_before + 1);
    EXPECT_TRUE(e.credentials->rejections.empty());
  }
};

TEST_F(SignOut, EndsTheSessionWithTheRegisteredDevice) {
  // Registers the device first, since its name goes into the body of the sign-out request.
  test::register_destination(*e.core, test::destination("dev-1", 9));
  e.http->push_json(500, problem_json("server_error", "d", 500));
  auto epoch = e.core->state().session_epoch.load();
  auto r = e.loop.run_task(sign_out(e.core));
  ASSERT_TRUE(r && *r);  // the service's refusal does not matter
  const auto& req = e.http->request(0);
  EXPECT_EQ(req.method, HttpMethod::Delete);
  EXPECT_EQ(req.url, url("/auth/session"));
  EXPECT_EQ(req.body, R"({"device":"dev-1"})");
  EXPECT_EQ(header(req, "authorization"), "Bearer tok");
  expect_signed_out(epoch);
}

// With no registered device there is no body, and hence no content-type header either.
TEST_F(SignOut, WithoutDestinationSendsNoBody) {
  e.http->push(status_only(204));
  auto epoch = e.core->state().session_epoch.load();
  auto r = e.loop.run_task(sign_out(e.core));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(e.http->request(0).body, std::nullopt);
  EXPECT_FALSE(header(e.http->request(0), "content-type"));
  expect_signed_out(epoch);
}

TEST_F(SignOut, WithoutBearerSendsNothingAndStillResets) {
  // Empties only the slot in memory. The credential store still holds "tok", and expect_signed_out
  // checks that it is cleared even though there was no session to end at the service.
  e.core->state().bearer.clear_token();
  auto epoch = e.core->state().session_epoch.load();
  auto r = e.loop.run_task(sign_out(e.core));
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(e.http->requests().empty());
  expect_signed_out(epoch);
}

// Neither the lost connection nor the locked file stops the local reset. Only the failed clear is
// returned, because a token may then remain in the store.
TEST_F(SignOut, AFailedClearIsReportedAfterTheReset) {
  e.http->push(transport_down());
  e.credentials->clear_answer = std::unexpected(CredentialStoreError{"locked file"});
  auto epoch = e.core->state().session_epoch.load();
  auto r = e.loop.run_task(sign_out(e.core));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error(), NimbetError::credential_store_failure("locked file"));
  EXPECT_EQ(e.core->state().bearer.state().kind, BearerState::Kind::NoToken);
  EXPECT_TRUE(e.visible_ids().empty());
  EXPECT_EQ(e.core->state().session_epoch.load(), epoch + 1);
}

TEST_F(SignOut, LeavesTheTokenOfASignInThatCompletedMeanwhile) {
  // The clean-up of a cancelled attempt signs out the token that attempt stored, while the user's next
  // attempt completes.
  e.http->push_hold();
  auto done = e.loop.start(sign_out(e.core));
  e.loop.run();
  ASSERT_EQ(e.http->waiting(), 1u);
  auto granted = e.loop.run_task(adopt_token(e.core, "newer"));
  ASSERT_TRUE(granted && *granted);
  e.core->state().reset_for_new_account();
  test::register_destination(*e.core, test::destination("dev-1", 9));
  // Read after the new account is in place, so any change from here on would come from the old
  // sign-out resuming.
  auto epoch = e.core->state().session_epoch.load();

  e.http->release_next(status_only(204));
  e.loop.run();
  ASSERT_TRUE(*done && **done);
  EXPECT_EQ(e.core->state().bearer.state(), (BearerState{BearerState::Kind::Token, "newer"}));
  EXPECT_EQ(e.credentials->stored, "newer");
  // The clear must not even be tried, as it would delete "newer" and not the token that was signed
  // out.
  EXPECT_EQ(e.credentials->clears, 0u);
  EXPECT_EQ(e.core->state().session_epoch.load(), epoch);
  EXPECT_TRUE(e.core->state().registered());
}

// A credential store whose clear waits for the test.
struct HeldClearStore final : CredentialStore {
  std::optional<Completer<CredentialResult<void>>> clear_done;
  Task<CredentialResult<CredentialState>> load() override { co_return CredentialState::stored("tok"); }
  Task<CredentialResult<void>> save(std::string) override { co_return CredentialResult<void>{}; }
  Task<CredentialResult<void>> clear() override {
    Completion<CredentialResult<void>> done;
    // Publishes the completer before suspending, so the test can both see that the clear has begun
    // and decide when it finishes.
    clear_done = done.completer();
    co_return co_await done;
  }
  void rejected(AuthFailure) override {}
};

TEST(SignOutRace, ASignInDuringTheClearKeepsItsState) {
  testing::TestLoop loop;
  auto http = std::make_shared<testing::ScriptedHttp>();
  auto credentials = std::make_shared<HeldClearStore>();
  auto core = Nimbet::create(engine_test::test_config(), http, credentials, Store::open_in_memory().value(),
                             loop.timer, std::make_shared<testing::ScriptedConnector>());
  http->push(status_only(204));
  auto done = loop.start(sign_out(core));
  loop.run();
  ASSERT_TRUE(credentials->clear_done);
  // Puts the new token straight into the slot while the clear is pending. When the sign-out
  // resumes it must notice this and skip the reset, or it would wipe the new account's
  // registration.
  core->state().bearer.set_token("newer");
  test::register_destination(*core, test::destination("dev-1", 9));
  auto epoch = core->state().session_epoch.load();
  credentials->clear_done->complete(CredentialResult<void>{});
  loop.run();
  ASSERT_TRUE(*done && **done);
  EXPECT_TRUE(core->state().bearer.is_set());
  EXPECT_EQ(core->state().session_epoch.load(), epoch);
  EXPECT_TRUE(core->state().registered());
  // Ends whatever the executor still holds while core and the fakes are alive. As loop is declared
  // first it is destroyed last, after the objects such tasks may use.
  loop.executor.cancel_all();
}

}  // namespace
}  // namespace nimbet
