// Core start for real, inside desktop-env (a private session bus and XDG tree) with a scripted Secret
// portal, against the local double of the service over the real transport. The core's tasks run on
// the default main context; the transport's results come back to it from the run time's threads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <format>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "credentials/test_support.hpp"
#include "double_environment.hpp"
#include "inbox.hpp"
#include "nimbet.hpp"
#include "store/store.hpp"

namespace nimbet::app {
namespace {

namespace fs = std::filesystem;
using testing::has_line;

// The program's environment: the scripted Secret portal and the double.
testing::DoubleEnvironment* const env = static_cast<testing::DoubleEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new testing::DoubleEnvironment));

class StartCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env->svc) << "the double did not start";
    ASSERT_TRUE(env->svc->reset());
    fs::remove_all(folder);
    testing::clear_logs();
  }
  void TearDown() override {
    app.reset();
    fs::permissions(fs::path(g_get_user_data_dir()), fs::perms::owner_all);
    fs::remove_all(folder);
  }

  CoreStart against_double() {
    Config config = Config::default_config();
    config.base_url = env->svc->base_url();
    return CoreStart{.config = config, .report = [this](std::string_view c, std::string_view e) {
                       reports.push_back(std::format("{}: {}", c, e));
                     }};
  }

  fs::path folder = fs::path(g_get_user_data_dir()) / "nimbet";
  std::shared_ptr<App> app;
  std::vector<std::string> reports;
};

Task<RestoreOutcome> restore(std::shared_ptr<App> app) {
  auto loaded = co_await app->credentials->load();
  if (!loaded) co_return RestoreOutcome::Unreadable;
  switch (loaded->kind) {
    case CredentialState::Kind::Stored:
      co_return RestoreOutcome::Found;
    case CredentialState::Kind::Empty:
      co_return RestoreOutcome::Missing;
    case CredentialState::Kind::Locked:
      co_return RestoreOutcome::Locked;
  }
  co_return RestoreOutcome::Unreadable;
}

TEST_F(StartCore, SignedInWithAStoredCredentialAndAPushReachesTheStore) {
  auto token = env->svc->issue_token();
  ASSERT_TRUE(token) << token.error();

  auto started = start_core(against_double());
  ASSERT_TRUE(started) << started.error();
  app = *started;
  EXPECT_TRUE(has_line(G_LOG_LEVEL_MESSAGE, "store opened"));
  ASSERT_EQ(app->drivers.size(), 3u);
  EXPECT_EQ(app->drivers[0].name, "sync");
  EXPECT_EQ(app->drivers[1].name, "registration");
  EXPECT_EQ(app->drivers[2].name, "settings-save");
  EXPECT_TRUE(app->drivers[0].nudge);
  EXPECT_EQ(app->session->view(), ports::SessionView::starting());
  EXPECT_EQ(app->alerts.state(), ports::AlertingState::Unknown);
  ASSERT_TRUE(app->device.id.has_value());

  // The credential is stored through the sealed store, as a sign-in would, then read back at start.
  auto saved = testing::run_on_main(app->credentials->save(*token));
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(app->session->restored(testing::run_on_main(restore(app))), ports::SessionView::signed_in());

  for (Driver& d : app->drivers) supervisor::ensure_running(d, app->host());
  for (Driver& d : app->drivers) {
    ASSERT_TRUE(d.slot->run.has_value()) << d.name;
    EXPECT_FALSE(d.slot->run->is_finished()) << d.name;
  }
  ASSERT_TRUE(testing::pump_until([&] { return app->core->connection_status() == ConnectionStatus::Live; }))
      << "the live channel did not come up";

  auto id = env->svc->push_notification({.application = "Deploys", .event = "Build 42 passed"});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(testing::pump_until([&] {
    auto record = app->store->notification(*id);
    return record && record->has_value();
  })) << "the pushed notification did not reach the store";
  auto record = *app->store->notification(*id);
  EXPECT_EQ(record->event, "Build 42 passed");
  // Every driver still runs; nothing was reported.
  for (Driver& d : app->drivers) EXPECT_FALSE(d.slot->run->is_finished()) << d.name;
  EXPECT_TRUE(reports.empty());
}

TEST_F(StartCore, UnusableStoreFileRunsOnAnInMemoryStore) {
  fs::create_directories(folder / "store.sqlite");  // a folder where the database file should be
  auto started = start_core(against_double());
  ASSERT_TRUE(started) << started.error();
  app = *started;
  EXPECT_TRUE(has_line(G_LOG_LEVEL_CRITICAL,
                       "store degraded to in-memory; nothing will persist past this session "
                       "(store error: unable to open database file)"));
  EXPECT_FALSE(has_line(G_LOG_LEVEL_MESSAGE, "store opened"));
  EXPECT_EQ(app->session->view(), ports::SessionView::starting());
}

// After a fresh start and a sign-in's save, with the common umask, the data folder is 0700 and every
// file in it 0600: the store with its journal files, the device id and the credential.
TEST_F(StartCore, AFreshStartKeepsEveryFileFromOtherUsers) {
  const mode_t saved_umask = umask(022);
  auto started = start_core(against_double());
  ASSERT_TRUE(started) << started.error();
  app = *started;
  auto saved = testing::run_on_main(app->credentials->save("tok"));
  umask(saved_umask);
  ASSERT_TRUE(saved) << saved.error().text;

  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
    EXPECT_TRUE(entry.is_regular_file()) << names.back();
    EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << names.back();
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"credentials", "device-id", "store.sqlite", "store.sqlite-shm",
                                             "store.sqlite-wal"}));
}

TEST_F(StartCore, DataFolderThatCannotBeMadeStopsTheStartWithTheSystemsText) {
  std::ofstream(folder) << "a file where the data folder should be";
  auto started = start_core(against_double());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), g_strerror(ENOTDIR));
  fs::remove(folder);
}

}  // namespace
}  // namespace nimbet::app
