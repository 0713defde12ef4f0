// The browser seam against a handler of the test's own, registered in the temporary XDG tree for the
// schemes https and x-nimbet-test: success, the toolkit's failure text, cancellation by dropping,
// and the notification entry's refusal of everything but http and https.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "glib/main_context_executor.hpp"
#include "seams/browser.hpp"
#include "support.hpp"

namespace nimbet::seams {
namespace {

std::filesystem::path opened_file() { return testing::temp_home() / "opened"; }

std::string opened() {
  std::ifstream in(opened_file());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  static void SetUpTestSuite() {
    auto apps = std::filesystem::path(g_get_user_data_dir()) / "applications";
    std::filesystem::create_directories(apps);
    auto handler = testing::temp_home() / "handler";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    std::ofstream(apps / "nimbet-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler.string() << " %u\n"
        << "MimeType=x-scheme-handler/https;x-scheme-handler/x-nimbet-test;\nNoDisplay=true\n";
    std::ofstream(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=nimbet-test-handler.desktop\n"
        << "x-scheme-handler/x-nimbet-test=nimbet-test-handler.desktop\n";
  }

  // Opens through `open` and waits for the result.
  OpenResult run(Task<OpenResult> open) {
    auto out = std::make_shared<std::optional<OpenResult>>();
    spawn(executor, record(std::move(open), out));
    EXPECT_TRUE(testing::pump_until([&] { return out->has_value(); }));
    return out->value_or(std::unexpected(std::string("no answer")));
  }

  bool reached_handler(const std::string& address) {
    return testing::pump_until([&] { return opened().find(address + "\n") != std::string::npos; });
  }

  glib::MainContextExecutor executor;
  UriBrowser browser;
};

TEST_F(BrowserTest, OpensAnAddressWithItsHandler) {
  EXPECT_TRUE(run(browser.open("x-nimbet-test:first", {})).has_value());
  EXPECT_TRUE(reached_handler("x-nimbet-test:first"));
}

TEST_F(BrowserTest, AddressWithoutHandlerFailsWithTheToolkitsText) {
  OpenResult r = run(browser.open("x-nimbet-unhandled:thing", {}));
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
}

TEST_F(BrowserTest, DroppingThePendingOpenCancelsIt) {
  auto out = std::make_shared<std::optional<OpenResult>>();
  auto started = std::make_shared<bool>(false);
  JoinHandle pending = spawn(executor, record(browser.open("x-nimbet-test:dropped", {}), out, started));
  ASSERT_TRUE(testing::pump_until([&] { return *started; }));
  pending.cancel();
  // A later open goes through; the dropped one never answers and never reached the handler.
  EXPECT_TRUE(run(browser.open("x-nimbet-test:after", {})).has_value());
  EXPECT_TRUE(reached_handler("x-nimbet-test:after"));
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(opened().find("x-nimbet-test:dropped"), std::string::npos);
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
  EXPECT_TRUE(reached_handler("https://example.test/p"));
  EXPECT_EQ(opened().find("sneaky"), std::string::npos);
}

}  // namespace
}  // namespace nimbet::seams
