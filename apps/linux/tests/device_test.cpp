// Device identity and packaging: the kept device-id file, the derived fallback id, and the two
// ways of telling how the program was installed.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <format>
#include <functional>
#include <regex>
#include <string>

#include "hang_guard.hpp"
#include "log_capture.hpp"
#include "seams/device.hpp"
#include "seams/packaging.hpp"

using namespace nimbet;
using nimbet::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Checks how the program gets a device id and how it tells its packaging. The id tests share one
// pattern: the fixture names a data folder and a machine-id file under a temporary root, a test
// puts something (or nothing) at the device-id path, and load_device_id is then judged by the id
// it returns, by what is left on disk and by the captured warnings. Where the kept file can't
// serve, the result is compared with derived_device_id called on the same inputs. The packaging
// tests build a SystemHost from given variables and paths, so the outcome doesn't depend on the
// environment the tests run in.
constexpr const char* kAppId = "com.nimbetapp.Nimbet";
// Ends in an open parenthesis: a test appends the reason and ")" to match the whole line, or uses
// it as a prefix where the reason comes from the system.
constexpr const char* kDerivedWarning =
    "no device id could be stored, so one is derived from this machine and user (";
constexpr const char* kNoIdWarning =
    "no device id could be stored and none could be derived, so this machine registers nothing (";

// Deletes depth first, because g_file_delete refuses a directory that still has entries. Links are
// not followed, so a link to /proc/self or to another file is removed itself and its target stays
// untouched. Errors are ignored, which lets a caller pass a path that doesn't exist yet.
void remove_tree(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_DIRECTORY) {
    GFileEnumerator* children = g_file_enumerate_children(
        file, G_FILE_ATTRIBUTE_STANDARD_NAME, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    // The enumerator gives a new reference per entry, released in the loop, and null at the end or
    // on an error. Both end the loop.
    while (GFileInfo* info = children ? g_file_enumerator_next_file(children, nullptr, nullptr) : nullptr) {
      remove_tree(path + "/" + g_file_info_get_name(info));
      g_object_unref(info);
    }
    if (children) g_object_unref(children);
  }
  g_file_delete(file, nullptr, nullptr);
  g_object_unref(file);
}

// Gives a marker text on failure instead of stopping the test, so a missing file shows up in the
// comparison that follows. The length is used, so embedded null bytes survive.
std::string read_file(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return "<unreadable>";
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// A failed ASSERT here marks the test as failed but returns from this helper alone; the caller
// goes on.
void write_file(const std::string& path, const std::string& text) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr));
}

// regex_match must cover the whole string, so 63 or 65 digits fail, and so do upper-case ones.
bool is_derived_form(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{64}")); }

// A temporary user data folder and machine id per test.
class DeviceIdTest : public ::testing::Test {
 protected:
  // The data folder is named but not created, so the first-start test also covers creating it.
  void SetUp() override {
    gchar* dir = g_dir_make_tmp("nimbet-device-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    g_free(dir);
    sources_.data_dir = root_ + "/data";
    sources_.machine_id_path = root_ + "/machine-id";
    sources_.uid = 1000;
    // The line break is deliberate input: expected_derived passes the 32 digits without it, so the
    // ids agree only if it doesn't count.
    write_file(sources_.machine_id_path, "0123456789abcdef0123456789abcdef\n");
  }
  void TearDown() override { remove_tree(root_); }

  std::string folder() const { return sources_.data_dir + "/nimbet"; }
  std::string file() const { return folder() + "/device-id"; }
  // Can be called repeatedly in one test: an existing folder is accepted and the file's content is
  // replaced.
  void keep_file(const std::string& text) {
    ASSERT_EQ(g_mkdir_with_parents(folder().c_str(), 0755), 0);
    write_file(file(), text);
  }
  // Must repeat the values from SetUp: the same machine id, user 1000 and a packaging that is not
  // Flatpak, since Flatpak would give another id.
  std::string expected_derived() const {
    return derived_device_id(kAppId, "0123456789abcdef0123456789abcdef", 1000, Packaging::Source);
  }

  std::string root_;
  DeviceIdSources sources_;
};

TEST_F(DeviceIdTest, FirstStartWritesAFreshUuidThatTheNextStartReads) {
  LogCapture log;
  // With this mask a plain create would give 0644 for the file and 0755 for the folder, so the
  // 0600 and 0700 checked below must be asked for by the loader. The mask belongs to the whole
  // process and is restored before the first ASSERT can leave the test.
  auto old_mask = umask(022);
  auto first = load_device_id(kAppId, sources_);
  umask(old_mask);
  ASSERT_TRUE(first.id);
  EXPECT_TRUE(g_uuid_string_is_valid(first.id->c_str())) << *first.id;
  EXPECT_EQ(first.name, g_get_host_name());
  auto bytes = read_file(file());
  EXPECT_EQ(bytes,
            "# Random designation for this device. Do not modify. Changing the contents\n"
            "# will make Nimbet think this is a new device.\n"
            "id=" +
                *first.id + "\n");
  GStatBuf st;
  ASSERT_EQ(g_stat(file().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions together with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(g_stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The second start must take the id from the file: same id, same bytes. The log has been open
  // since before the first start, so neither may warn.
  auto second = load_device_id(kAppId, sources_);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(read_file(file()), bytes);
  EXPECT_TRUE(log.warnings().empty());
}

TEST_F(DeviceIdTest, TheFirstIdLineDecides) {
  struct Case {
    const char* text;
    std::optional<std::string> id;  // none: the file is unusable and the id is derived
  };
  // Blanks around the line and the value are trimmed, so "id=  abc-123  " gives "abc-123", but a
  // blank inside the value spoils it. The search stops at the first id line even when that is bad:
  // "id=bad one" is not rescued by the "id=good" after it. The key is case-sensitive.
  const Case cases[] = {
      {"# comment\n\nname=x\nid=  abc-123  \n", "abc-123"},
      {"# a\r\n# b\r\nid=xyz\r\n", "xyz"},
      {"   id=spaced\t\n", "spaced"},
      {"id=first\nid=second\n", "first"},
      {"id=abc def\n", std::nullopt},
      {"id=bad one\nid=good\n", std::nullopt},
      {"id=\n", std::nullopt},
      {"# only comments\n", std::nullopt},
      {"ID=upper\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    keep_file(c.text);
    // A new capture per case, so the exact list of warnings holds this case's line alone.
    LogCapture log;
    auto identity = load_device_id(kAppId, sources_);
    EXPECT_EQ(read_file(file()), c.text) << "the file is never rewritten";
    if (c.id) {
      EXPECT_EQ(identity.id, c.id);
      EXPECT_TRUE(log.warnings().empty());
    } else {
      EXPECT_EQ(identity.id, expected_derived());
      EXPECT_THAT(log.warnings(),
                  ElementsAre(std::string(kDerivedWarning) + "it carries no usable id line)"));
    }
  }
}

TEST_F(DeviceIdTest, IdLengthLimitIs255PrintableCharacters) {
  EXPECT_TRUE(is_valid_device_id(std::string(255, 'a')));
  EXPECT_FALSE(is_valid_device_id(std::string(256, 'a')));
  // "!" and "~" are the first and last printable ASCII characters after the blank, so they mark
  // both ends of the accepted range. The é below fails because its two UTF-8 bytes lie above it.
  EXPECT_TRUE(is_valid_device_id("!~"));
  EXPECT_FALSE(is_valid_device_id("caf\xc3\xa9"));
  EXPECT_FALSE(is_valid_device_id("tab\there"));

  // The same limit seen through the file: a 256-character value is not cut to 255 but refused as a
  // whole.
  keep_file("id=" + std::string(256, 'a') + "\n");
  LogCapture log;
  EXPECT_EQ(load_device_id(kAppId, sources_).id, expected_derived());
}

// Something other than the program's own file in its place is neither followed, nor waited on, nor
// read without end: the id is derived at once, the warning names why, and nothing is written there.
TEST_F(DeviceIdTest, WhatIsNotTheProgramsOwnFileGivesTheDerivedIdAtOnce) {
  // The inner lambda copies the target, because it runs later in the loop, when the outer call's
  // parameter is gone.
  auto link_to = [this](std::string target) {
    return [this, target] {
      ASSERT_EQ(g_mkdir_with_parents(folder().c_str(), 0700), 0);
      ASSERT_EQ(symlink(target.c_str(), file().c_str()), 0);
    };
  };
  // ELOOP is what Linux reports when a file is opened without following links and the path is a
  // link.
  const std::string loop = std::format("Failed to open file “{}”: {}", file(), g_strerror(ELOOP));
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string reason;
  };
  // The oversized file has a good id line and then 8192 "#", 7 + 8192 = 8199 bytes in all, so its
  // size alone must rule it out.
  const Case cases[] = {
      {"a FIFO",
       [this] {
         ASSERT_EQ(g_mkdir_with_parents(folder().c_str(), 0700), 0);
         ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
       },
       "it is not a regular file"},
      {"a link to /dev/zero", link_to("/dev/zero"), loop},
      {"a link to a good file",
       [&] {
         // Writes a good file, moves it aside and links to it. The target would yield "elsewhere",
         // so the derived id shows that the link itself is refused whatever it points to.
         keep_file("id=elsewhere\n");
         ASSERT_EQ(rename(file().c_str(), (folder() + "/other").c_str()), 0);
         link_to(folder() + "/other")();
       },
       loop},
      {"a file larger than the limit", [this] { keep_file("id=big\n" + std::string(8192, '#')); },
       "it is larger than 8192 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's FIFO, link or file; mkfifo and symlink fail when the name is
    // taken.
    remove_tree(folder());
    c.prepare();
    GStatBuf before, after;
    // lstat looks at the link itself; stat would report on its target.
    ASSERT_EQ(g_lstat(file().c_str(), &before), 0);
    LogCapture log;
    std::optional<std::string> id;
    {
      // Covers just the load, the step that could block: opening a FIFO for reading waits for a
      // writer, and /dev/zero has no end.
      nimbet::testing::HangGuard guard;
      id = load_device_id(kAppId, sources_).id;
    }
    EXPECT_EQ(id, expected_derived());
    EXPECT_THAT(log.warnings(), ElementsAre(std::string(kDerivedWarning) + c.reason + ")"));
    ASSERT_EQ(g_lstat(file().c_str(), &after), 0);
    // A file put there by renaming a new one into place would have another inode number.
    EXPECT_EQ(after.st_ino, before.st_ino) << "nothing is written in its place";
  }
}

TEST_F(DeviceIdTest, ATextThatIsNotUtf8IsUnusable) {
  keep_file("id=\xff\xfe\n");
  LogCapture log;
  EXPECT_EQ(load_device_id(kAppId, sources_).id, expected_derived());
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_THAT(log.warnings()[0], StartsWith(kDerivedWarning));
}

// A folder that cannot be written, even by root: the data folder's "nimbet" is a link into /proc.
TEST_F(DeviceIdTest, AReadOnlyFolderGivesTheDerivedIdWithTheWriteError) {
  ASSERT_EQ(g_mkdir_with_parents(sources_.data_dir.c_str(), 0755), 0);
  // /proc/self is an existing directory, so the folder step has nothing to create and the failure
  // comes from writing the file. The reason's exact text is the system's, hence the loose checks
  // below.
  ASSERT_EQ(symlink("/proc/self", folder().c_str()), 0);
  LogCapture log;
  auto identity = load_device_id(kAppId, sources_);
  ASSERT_TRUE(identity.id);
  EXPECT_TRUE(is_derived_form(*identity.id)) << *identity.id;
  EXPECT_EQ(*identity.id, expected_derived());
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_THAT(log.warnings()[0], StartsWith(kDerivedWarning));
  EXPECT_THAT(log.warnings()[0], HasSubstr("device-id"));
}

TEST_F(DeviceIdTest, AFolderThatCannotBeCreatedGivesTheDerivedId) {
  // Here the failure comes one step earlier: the folder itself can't be made, and the reason says
  // so.
  sources_.data_dir = "/proc/self/nimbet-test-absent";
  LogCapture log;
  EXPECT_EQ(load_device_id(kAppId, sources_).id, expected_derived());
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_THAT(log.warnings()[0], StartsWith(std::string(kDerivedWarning) + "Error creating folder"));
}

TEST_F(DeviceIdTest, WithoutMachineIdNothingIsRegisteredAndTheFirstFailureIsNamed) {
  // Makes the kept file the first failure. The machine id then fails too, being empty or just
  // blanks, yet the warning must still name the file's reason.
  keep_file("id=abc def\n");
  for (const char* machine_id : {"", " \n\t"}) {
    write_file(sources_.machine_id_path, machine_id);
    LogCapture log;
    auto identity = load_device_id(kAppId, sources_);
    EXPECT_FALSE(identity.id);
    EXPECT_THAT(log.warnings(), ElementsAre(std::string(kNoIdWarning) + "it carries no usable id line)"));
  }
  sources_.machine_id_path = root_ + "/absent";
  LogCapture log;
  EXPECT_FALSE(load_device_id(kAppId, sources_).id);
  EXPECT_EQ(log.warnings().size(), 1u);
}

// Each unequal call changes a single argument of the first one, so each input is shown to count by
// itself. AppImage and Source share an id, while Flatpak has its own.
TEST(DerivedDeviceId, SixtyFourLowerHexDigitsStablePerMachineUserAndPackaging) {
  auto id = derived_device_id(kAppId, "m", 1000, Packaging::Source);
  EXPECT_TRUE(is_derived_form(id)) << id;
  EXPECT_EQ(id, derived_device_id(kAppId, "m", 1000, Packaging::Source));
  EXPECT_EQ(id, derived_device_id(kAppId, "m", 1000, Packaging::AppImage));
  EXPECT_NE(id, derived_device_id(kAppId, "m", 1000, Packaging::Flatpak));
  EXPECT_NE(id, derived_device_id(kAppId, "m", 1001, Packaging::Source));
  EXPECT_NE(id, derived_device_id(kAppId, "n", 1000, Packaging::Source));
  EXPECT_NE(id, derived_device_id("org.example.Other", "m", 1000, Packaging::Source));
}

// Offers one path that exists, to an empty file, and one that doesn't: detect goes by the file's
// presence, not its content.
class PackagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* path = nullptr;
    int fd = g_file_open_tmp("nimbet-flatpak-info-XXXXXX", &path, nullptr);
    ASSERT_GE(fd, 0);
    close(fd);
    flatpak_info_ = path;
    g_free(path);
  }
  void TearDown() override { g_unlink(flatpak_info_.c_str()); }
  std::string flatpak_info_;
  std::string absent_ = "/nonexistent/.flatpak-info";
};

// The file wins over APPIMAGE. FLATPAK_ID without the file counts for nothing here, and an empty
// APPIMAGE is the same as none.
TEST_F(PackagingTest, DetectByFlatpakInfoFileThenAppImage) {
  struct Case {
    bool info_file;
    std::map<std::string, std::string> vars;
    Packaging expected;
  };
  const Case cases[] = {
      {true, {{"APPIMAGE", "/x.AppImage"}}, Packaging::Flatpak},
      {true, {}, Packaging::Flatpak},
      {false, {{"FLATPAK_ID", "com.nimbetapp.Nimbet"}}, Packaging::Source},
      {false, {{"APPIMAGE", "/x.AppImage"}}, Packaging::AppImage},
      {false, {{"APPIMAGE", ""}}, Packaging::Source},
      {false, {}, Packaging::Source},
  };
  for (const auto& c : cases) {
    auto host = SystemHost::with(c.vars, c.info_file ? flatpak_info_ : absent_);
    EXPECT_EQ(packaging::detect(host), c.expected) << c.info_file << " " << c.vars.size();
  }
}

// The counterpart to detect: a FLATPAK_ID without the info file is "Flatpak" here but Source
// there. Empty or non-UTF-8 values count as unset, so an empty FLATPAK_ID lets APPIMAGE decide.
TEST_F(PackagingTest, FromEnvironmentByFlatpakIdThenAppImage) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* expected;
  };
  const Case cases[] = {
      {{{"FLATPAK_ID", "com.nimbetapp.Nimbet"}, {"APPIMAGE", "/x.AppImage"}}, "Flatpak"},
      {{{"FLATPAK_ID", ""}, {"APPIMAGE", "/x.AppImage"}}, "AppImage"},
      {{{"FLATPAK_ID", ""}}, "source"},
      {{{"APPIMAGE", ""}}, "source"},
      {{{"APPIMAGE", "\xff"}}, "source"},
      {{}, "source"},
  };
  for (const auto& c : cases) {
    // The Flatpak info file plays no part here.
    auto host = SystemHost::with(c.vars, flatpak_info_);
    EXPECT_EQ(packaging::text(packaging::from_environment(host)), c.expected);
  }
}

TEST(SystemHost, VarIsSetValidUtf8AndNotEmpty) {
  // "\xc3" opens a two-byte UTF-8 sequence whose second byte is absent, so the value is not valid
  // text.
  auto host = SystemHost::with({{"A", "value"}, {"EMPTY", ""}, {"BAD", "\xc3"}});
  EXPECT_EQ(host.var("A"), "value");
  EXPECT_EQ(host.var("EMPTY"), std::nullopt);
  EXPECT_EQ(host.var("BAD"), std::nullopt);
  EXPECT_EQ(host.var("UNSET"), std::nullopt);

  // A default SystemHost reads the real environment. These variables stay set for the rest of the
  // process, so their names must not be used by other tests.
  g_setenv("NIMBET_TEST_VAR", "real", TRUE);
  g_setenv("NIMBET_TEST_EMPTY", "", TRUE);
  EXPECT_EQ(SystemHost().var("NIMBET_TEST_VAR"), "real");
  EXPECT_EQ(SystemHost().var("NIMBET_TEST_EMPTY"), std::nullopt);
  EXPECT_EQ(SystemHost().os_release_path(), "/etc/os-release");
}

}  // namespace
