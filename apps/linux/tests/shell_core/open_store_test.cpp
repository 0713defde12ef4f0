// The store's opening at core start: the data folder, the three outcomes that run on with their log
// texts, and the failure when the folder cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/open_store.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace nimbet::app {
namespace {

namespace fs = std::filesystem;

class OpenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(folder);
    testing::clear_log();
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder = fs::path(g_get_user_data_dir()) / "nimbet";
};

TEST_F(OpenStoreTest, FreshFolderOpensTheFileStore) {
  auto store = open_store("store.sqlite");
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(data_folder(), folder.string());
  EXPECT_TRUE(fs::is_regular_file(folder / "store.sqlite"));
  EXPECT_TRUE(testing::logged(G_LOG_LEVEL_MESSAGE, "store opened"));
  EXPECT_EQ(testing::captured_log().size(), 1u);
}

// Other users may neither list the data folder nor read the store, whatever the umask; a folder
// that an earlier run made with a wider mode is tightened.
TEST_F(OpenStoreTest, DataFolderAndStoreArePrivate) {
  for (auto found : {std::optional<fs::perms>{}, std::optional(fs::perms::owner_all | fs::perms::group_read |
                                                                fs::perms::group_exec | fs::perms::others_read |
                                                                fs::perms::others_exec)}) {
    SCOPED_TRACE(found ? "a folder of mode 0755" : "no folder");
    fs::remove_all(folder);
    if (found) {
      fs::create_directories(folder);
      fs::permissions(folder, *found);
    }
    const mode_t saved = umask(022);
    auto store = open_store("store.sqlite");
    umask(saved);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "store.sqlite").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(OpenStoreTest, CorruptFileIsWipedWithTheReasonInParentheses) {
  fs::create_directories(folder);
  std::ofstream(folder / "store.sqlite") << std::string(4096, 'x');
  auto store = open_store("store.sqlite");
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_EQ(testing::captured_log().size(), 1u);
  const testing::LogEntry& e = testing::captured_log()[0];
  EXPECT_EQ(e.level, G_LOG_LEVEL_WARNING);
  EXPECT_TRUE(
      e.text.starts_with("store was corrupt; wiped and reopened, the offline cache is gone (store error: "))
      << e.text;
  EXPECT_TRUE(e.text.ends_with(")")) << e.text;
}

TEST_F(OpenStoreTest, UnusableFileDegradesToMemoryWithACritical) {
  fs::create_directories(folder / "store.sqlite");  // a folder where the file should be
  auto store = open_store("store.sqlite");
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_TRUE(testing::logged(G_LOG_LEVEL_CRITICAL,
                              "store degraded to in-memory; nothing will persist past this session "
                              "(store error: unable to open database file)"));
  EXPECT_TRUE((*store)->reset_sync().has_value());  // a working store all the same
}

TEST_F(OpenStoreTest, FolderThatCannotBeMadeFailsWithTheSystemsText) {
  std::ofstream(folder) << "a file where the folder should be";
  auto store = open_store("store.sqlite");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), g_strerror(ENOTDIR));
  EXPECT_TRUE(testing::captured_log().empty());
  fs::remove(folder);
}

}  // namespace
}  // namespace nimbet::app
