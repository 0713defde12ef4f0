// The browser seam against a scripted OpenURI portal on the test's private bus: success, the
// toolkit's failure text, cancellation by dropping the pending open (the portal sees its request
// closed), and the notification entry's refusal of everything but http and https.
#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_openuri_portal.hpp"
#include "glib/main_context_executor.hpp"
#include "seams/browser.hpp"
#include "support.hpp"

namespace nimbet::seams {
namespace {

using Portal = testing::FakeOpenUriPortal;

// Awaits the open; `started` is raised once the open has begun, before its answer.
Task<void> record(Task<OpenResult> open, std::shared_ptr<std::optional<OpenResult>> out,
                  std::shared_ptr<bool> started = std::make_shared<bool>()) {
  struct Begun {
    std::shared_ptr<bool> flag;
    bool await_ready() { return true; }
    void await_suspend(std::coroutine_handle<>) {}
    void await_resume() { *flag = true; }
  };
  co_await Begun{started};
  *out = co_await std::move(open);
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { portal.reset(); }

  // Opens through `open` and waits for the result.
  OpenResult run(Task<OpenResult> open) {
    auto out = std::make_shared<std::optional<OpenResult>>();
    spawn(executor, record(std::move(open), out));
    EXPECT_TRUE(testing::pump_until([&] { return out->has_value(); }));
    return out->value_or(std::unexpected(std::string("no answer")));
  }

  Portal& portal = testing::openuri_portal();
  glib::MainContextExecutor executor;
  UriBrowser browser;
};

TEST_F(BrowserTest, OpensTheAddressAsGiven) {
  EXPECT_TRUE(run(browser.open("x-nimbet-test:first?a=1#b", {})).has_value());
  EXPECT_EQ(portal.uris(), std::vector<std::string>{"x-nimbet-test:first?a=1#b"});
}

TEST_F(BrowserTest, FailureCarriesTheToolkitsText) {
  portal.script(Portal::Answer::Refuse);
  OpenResult refused = run(browser.open("x-nimbet-test:nothing", {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find(Portal::kRefusal), std::string::npos) << refused.error();

  portal.script(Portal::Answer::Respond, 2);
  OpenResult failed = run(browser.open("x-nimbet-test:failing", {}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
}

TEST_F(BrowserTest, DroppingThePendingOpenClosesItsRequest) {
  portal.script(Portal::Answer::Never);
  auto out = std::make_shared<std::optional<OpenResult>>();
  auto started = std::make_shared<bool>(false);
  JoinHandle pending = spawn(executor, record(browser.open("x-nimbet-test:dropped", {}), out, started));
  ASSERT_TRUE(testing::pump_until([&] { return portal.uris().size() == 1; }));
  portal.settle();  // the toolkit holds the request's handle now
  pending.cancel();
  ASSERT_TRUE(testing::pump_until([&] { return portal.closed().size() == 1; }))
      << "the request was not closed";
  // The dropped open never answers.
  portal.script(Portal::Answer::Respond);
  EXPECT_TRUE(run(browser.open("x-nimbet-test:after", {})).has_value());
  EXPECT_FALSE(out->has_value());
}

TEST_F(BrowserTest, NotificationLinksOpenOnlyAsHttpOrHttps) {
  for (const char* refused : {"file:///etc/passwd", "javascript:x", "smb://h/s", "x-nimbet-test:sneaky",
                              "https:///nohost", "not an address", ""}) {
    OpenResult r = run(browser.open_notification_link(refused, {}));
    ASSERT_FALSE(r.has_value()) << refused;
    EXPECT_EQ(r.error(), *notification_link_refusal(refused)) << refused;
  }
  EXPECT_EQ(*notification_link_refusal("file:///etc/passwd"),
            "a notification's link opens only as an http or https address, not as file:");
  EXPECT_EQ(notification_link_refusal("HTTP://example.test/"), std::nullopt);
  EXPECT_TRUE(run(browser.open_notification_link("https://example.test/p", {})).has_value());
  EXPECT_EQ(portal.uris(), std::vector<std::string>{"https://example.test/p"});
}

}  // namespace
}  // namespace nimbet::seams
