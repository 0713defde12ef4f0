/*
 * Drives PortalCredentialStore through load, restore, save and clear on the main loop and checks
 * the result, the file on disk, the log and the failure reports together. A key source, scripted
 * or the real one on the fake portal, supplies the secret from which the file's key is derived.
 * The tests share one data folder, the captured log and the process umask, so these are reset or
 * put back between cases. Later tests cover the queue that keeps operations in call order and the
 * path from a rejected credential to sign-out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.hpp"
#include "fake_secret_portal.hpp"
#include "tests/hang_guard.hpp"
#include "seams/credentials.hpp"
#include "seams/seal.hpp"
#include "task/waker.hpp"

namespace nimbet::seams {
namespace {

namespace fs = std::filesystem;
using testing::LogLine;
using Logs = std::vector<LogLine>;

SecretBytes bytes(std::string_view s) {
  return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// A key source that gives scripted outcomes (the last one repeats) and can hold its answer back
// until the test lets it go.
class ScriptedKeys final : public KeySource {
 public:
  // The default secret is the one the "sealed here" rows seal with, so a file planted by
  // seal_under with 64 times 'a' opens for a store that uses this source.
  explicit ScriptedKeys(std::string secret = std::string(64, 'a')) : secret_(std::move(secret)) {}
  // Message and detail matter for Unreachable and Failure; the other kinds ignore them.
  void then(KeyOutcome::Kind kind, std::string message = {}, std::string detail = {}) {
    script_.push_back({kind, std::move(message), std::move(detail)});
  }
  // Must come before the retrieval that is to wait, since the flag is looked at when retrieve
  // reaches the gate.
  void hold() { held_ = true; }
  // The flag is cleared before the wake because the waiter tests it again on waking. It stays
  // cleared, so later retrievals pass straight through.
  void release() {
    held_ = false;
    gate_.wake();
  }
  // Counted on entry, so a retrieval still held at the gate is included.
  int calls() const { return calls_; }
  // True while a retrieval is held at the gate. Tests pump the loop until then to know that an
  // operation is under way.
  bool waiting() const { return waiting_; }

  Task<KeyOutcome> retrieve() override {
    ++calls_;
    waiting_ = true;
    co_await wait_until([this] { return !held_; }, gate_);
    waiting_ = false;
    // Picked after the gate opens, so outcomes queued during the hold still count. With no script
    // at all the answer is the secret.
    Step step = script_.empty() ? Step{KeyOutcome::Kind::Secret, {}, {}} : script_.front();
    // The last step is kept so that it repeats: Refused, NoAnswer, Secret gives Secret from the
    // third call on.
    if (script_.size() > 1) script_.pop_front();
    switch (step.kind) {
      case KeyOutcome::Kind::Secret: co_return KeyOutcome::of_secret(bytes(secret_));
      case KeyOutcome::Kind::Refused: co_return KeyOutcome::refused();
      case KeyOutcome::Kind::NoAnswer: co_return KeyOutcome::no_answer();
      case KeyOutcome::Kind::Unreachable: co_return KeyOutcome::unreachable(step.message, step.detail);
      case KeyOutcome::Kind::Failure: co_return KeyOutcome::failure(step.message, step.detail);
    }
    co_return KeyOutcome::no_answer();
  }

 private:
  struct Step {
    KeyOutcome::Kind kind;
    std::string message, detail;
  };
  std::string secret_;
  std::deque<Step> script_;
  bool held_ = false;
  bool waiting_ = false;
  int calls_ = 0;
  Waker gate_;
};

// One call of the store's report callback. The defaulted comparison lets whole lists be checked
// with EXPECT_EQ.
struct Report {
  std::string context, error;
  bool operator==(const Report&) const = default;
};

class StoreTest : public ::testing::Test {
 protected:
  // Removes whatever an earlier test left, whether folder or plain file, so that a test begins
  // with no stored credential.
  void SetUp() override {
    fs::remove_all(folder());
    testing::clear_logs();
    testing::fake_portal().reset();
  }

 public:
  // The path helpers are public and static because the free function seal_under writes through the
  // fixture without having an instance of it.
  static fs::path folder() { return fs::path(g_get_user_data_dir()) / "nimbet"; }
  static fs::path file() { return folder() / "credentials"; }
  // The callback captures the fixture, so a store must not outlive the test that made it. It
  // copies both views into strings, as the reports are compared long after the call.
  std::shared_ptr<PortalCredentialStore> store(std::shared_ptr<KeySource> keys) {
    return std::make_shared<PortalCredentialStore>(std::move(keys),
                                                   [this](std::string_view c, std::string_view e) {
                                                     reports.push_back({std::string(c), std::string(e)});
                                                   });
  }
  static std::vector<std::uint8_t> file_bytes() {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Plants content behind the store's back, with no sealing and with whatever mode the umask
  // leaves.
  static void write_file(const std::vector<std::uint8_t>& content) {
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), content.size());
  }
  std::vector<Report> reports;
};

CredentialResult<CredentialState> stored(std::string t) { return CredentialState::stored(std::move(t)); }
CredentialResult<CredentialState> empty() { return CredentialState::empty(); }
CredentialResult<CredentialState> locked() { return CredentialState::locked(); }
// T appears in the return type alone and cannot be deduced, so callers name it, as in
// error<void>("...").
template <class T>
CredentialResult<T> error(std::string text) {
  return std::unexpected(CredentialStoreError{std::move(text)});
}

// One row of the store's outcomes: the file as found, the key source's answer, the operation, and
// what the core, the log and the crash report see.
struct Row {
  // Shown by SCOPED_TRACE when a row fails. Rows use designated initializers, so their fields must
  // follow the order of declaration here, and a new field needs a default or a value in each row.
  const char* name;
  std::function<void()> prepare = {};
  std::optional<KeyOutcome::Kind> key = {};  // nullopt: the key source must not be asked
  std::string key_message = {}, key_detail = {};
  // Restore: the load of the stored-session check.
  enum class Op { Load, Restore, Save, Clear } op;
  CredentialResult<CredentialState> loaded = CredentialState::empty();  // for Load and Restore
  // The default is success, so a Save or Clear row without it expects the operation to work.
  CredentialResult<void> done = {};                                     // for Save and Clear
  // An empty list is an expectation too: the row fails if anything is logged, and likewise for
  // reports.
  Logs logs = {};
  std::vector<Report> reports = {};
};

// Derives the key with the "credentials" context that the store's own files use. With any other
// context the planted file would not open even under the same secret.
void seal_under(std::string_view secret, std::string_view token) {
  auto s = bytes(secret);
  auto key = derive_credential_key(s.view(), "credentials");
  StoreTest::write_file(*seal(*key, token));
}

TEST_F(StoreTest, EveryLoadSaveAndClearCase) {
  // Logged by Load and Restore alike when the file does not open. The two differ in the result:
  // Load gives empty, as if nobody were signed in, while Restore gives an error.
  const std::string other_key =
      "the stored credential was not written under the key this app is given, so this session is signed out";
  // The messages carry the system's text, which depends on the locale, so the expected text is
  // built with g_strerror. The reports instead carry fixed lower-case wording such as "is a
  // directory".
  const std::string isdir = g_strerror(EISDIR), notdir = g_strerror(ENOTDIR);
  const std::string unreadable =
      "credential store read failed: the stored credential is unreadable (" + isdir + ")";
  // Expected from Restore alone. A 27-byte file gets here too, after the key source has been
  // asked, though it is shorter than the 28 bytes that sealing adds.
  const std::string unopenable =
      "credential store read failed: the stored credential does not open under this app's key";
  // An unreachable portal locks a load but fails a save: the stored token may still be good,
  // whereas a new one cannot be sealed.
  const std::string gone = "the secret portal refused the call (no portal here)";
  // The directory has a child, so it can be neither read as a file nor removed as an empty
  // directory. One setup serves the failed read and the failed removal.
  auto dir_at_file = [] { fs::create_directories(file() / "inside"); };
  auto sealed_here = [] { seal_under(std::string(64, 'a'), "tok"); };
  auto sealed_elsewhere = [] { seal_under(std::string(64, 'b'), "tok"); };
  // A plain file where the data folder belongs makes creating the folder fail with ENOTDIR. Its
  // parent is made first, since ofstream creates no directories.
  auto file_at_folder = [] {
    fs::create_directories(folder().parent_path());
    std::ofstream(folder()) << "x";
  };
  using K = KeyOutcome::Kind;
  using Op = Row::Op;
  // Every log line the table expects is a warning. A missed answer at load is worded apart: its
  // log line starts with "credentials read" and its report says "read failed", where other load
  // failures say "load".
  const auto W = G_LOG_LEVEL_WARNING;
  // clang-format off
  std::vector<Row> rows = {
      {.name = "no file", .op = Op::Load, .loaded = empty()},
      {.name = "sealed here", .prepare = sealed_here, .key = K::Secret, .op = Op::Load,
       .loaded = stored("tok")},
      {.name = "unreadable file", .prepare = dir_at_file, .op = Op::Load,
       .loaded = error<CredentialState>(unreadable),
       .logs = {{W, "credentials load: " + unreadable}},
       .reports = {{"credential store load failed", "is a directory"}}},
      {.name = "key failure at load", .prepare = sealed_here, .key = K::Failure,
       .key_message = "the portal broke", .key_detail = "broken", .op = Op::Load,
       .loaded = error<CredentialState>("credential store read failed: the portal broke"),
       .logs = {{W, "credentials load: credential store read failed: the portal broke"}},
       .reports = {{"credential store load failed", "broken"}}},
      {.name = "refused at load", .prepare = sealed_here, .key = K::Refused, .op = Op::Load,
       .loaded = locked()},
      {.name = "no answer at load", .prepare = sealed_here, .key = K::NoAnswer, .op = Op::Load,
       .loaded = locked(),
       .logs = {{W, "credentials read: credential store read did not answer in time"}},
       .reports = {{"credential store read failed", "no answer"}}},
      {.name = "portal unreachable at load", .prepare = sealed_here, .key = K::Unreachable,
       .key_message = gone, .key_detail = "call refused", .op = Op::Load, .loaded = locked(),
       .logs = {{W, "credentials load: credential store read failed: " + gone}},
       .reports = {{"credential store load failed", "call refused"}}},
      {.name = "portal unreachable at restore", .prepare = sealed_here, .key = K::Unreachable,
       .key_message = gone, .key_detail = "call refused", .op = Op::Restore, .loaded = locked(),
       .logs = {{W, "credentials load: credential store read failed: " + gone}},
       .reports = {{"credential store load failed", "call refused"}}},
      {.name = "27-byte file", .prepare = [] { write_file(std::vector<std::uint8_t>(27, 1)); },
       .key = K::Secret, .op = Op::Load, .loaded = empty(), .logs = {{W, other_key}}},
      {.name = "sealed under another secret", .prepare = sealed_elsewhere, .key = K::Secret, .op = Op::Load,
       .loaded = empty(), .logs = {{W, other_key}}},
      {.name = "no file at restore", .op = Op::Restore, .loaded = empty()},
      {.name = "sealed here at restore", .prepare = sealed_here, .key = K::Secret, .op = Op::Restore,
       .loaded = stored("tok")},
      {.name = "garbage at restore", .prepare = [] { write_file(std::vector<std::uint8_t>(300, 0x37)); },
       .key = K::Secret, .op = Op::Restore, .loaded = error<CredentialState>(unopenable),
       .logs = {{W, other_key}}},
      {.name = "27-byte file at restore", .prepare = [] { write_file(std::vector<std::uint8_t>(27, 1)); },
       .key = K::Secret, .op = Op::Restore, .loaded = error<CredentialState>(unopenable),
       .logs = {{W, other_key}}},
      {.name = "sealed under another secret at restore", .prepare = sealed_elsewhere, .key = K::Secret,
       .op = Op::Restore, .loaded = error<CredentialState>(unopenable), .logs = {{W, other_key}}},
      {.name = "saved", .key = K::Secret, .op = Op::Save},
      {.name = "key failure at save", .key = K::Failure, .key_message = "the portal broke",
       .key_detail = "broken", .op = Op::Save,
       .done = error<void>("credential store save failed: the portal broke"),
       .logs = {{W, "credentials save: credential store save failed: the portal broke"}},
       .reports = {{"credential store save failed", "broken"}}},
      {.name = "refused at save", .key = K::Refused, .op = Op::Save,
       .done = error<void>("credential store save failed: the secret portal handed over no key"),
       .logs = {{W, "credentials save: credential store save failed: the secret portal handed over no key"}},
       .reports = {{"credential store save failed", "withheld"}}},
      {.name = "portal unreachable at save", .key = K::Unreachable, .key_message = gone,
       .key_detail = "call refused", .op = Op::Save,
       .done = error<void>("credential store save failed: " + gone),
       .logs = {{W, "credentials save: credential store save failed: " + gone}},
       .reports = {{"credential store save failed", "call refused"}}},
      {.name = "no answer at save", .key = K::NoAnswer, .op = Op::Save,
       .done = error<void>("credential store save did not answer in time"),
       .logs = {{W, "credentials save: credential store save did not answer in time"}},
       .reports = {{"credential store save failed", "no answer"}}},
      {.name = "folder not creatable", .prepare = file_at_folder, .key = K::Secret, .op = Op::Save,
       .done = error<void>("credential store save failed: " + notdir),
       .logs = {{W, "credentials save: credential store save failed: " + notdir}},
       .reports = {{"credential store save failed", "not a directory"}}},
      {.name = "cleared", .prepare = sealed_here, .op = Op::Clear},
      {.name = "cleared without a file", .op = Op::Clear},
      {.name = "removal failed", .prepare = dir_at_file, .op = Op::Clear,
       .done = error<void>("credential store clear failed: " + isdir),
       .logs = {{W, "credentials clear: credential store clear failed: " + isdir}},
       .reports = {{"credential store clear failed", "is a directory"}}},
  };
  // clang-format on
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder, key source and store for each row keep a file or a remembered key from
    // leaking into the next one.
    fs::remove_all(folder());
    if (row.prepare) row.prepare();
    // Cleared after the preparation, so that what is checked below comes from the operation alone.
    testing::clear_logs();
    reports.clear();
    auto keys = std::make_shared<ScriptedKeys>();
    // A row without a key leaves the source ready to give the secret, so an unwanted request shows
    // up in the call count below and not as a refusal.
    if (row.key) keys->then(*row.key, row.key_message, row.key_detail);
    auto s = store(keys);
    switch (row.op) {
      case Op::Load: EXPECT_EQ(testing::run_on_main(s->load()), row.loaded); break;
      case Op::Restore: EXPECT_EQ(testing::run_on_main(s->restore()), row.loaded); break;
      case Op::Save: EXPECT_EQ(testing::run_on_main(s->save("tok")), row.done); break;
      case Op::Clear:
        EXPECT_EQ(testing::run_on_main(s->clear()), row.done);
        // Checked on success alone, because in the "removal failed" row the directory is still
        // there.
        if (row.done) EXPECT_FALSE(fs::exists(file()));
        break;
    }
    // Restoring, loading or clearing without a readable file must not bring up the portal; a save
    // needs the key and asks once.
    EXPECT_EQ(keys->calls(), row.key ? 1 : 0);
    EXPECT_EQ(testing::logged(), row.logs);
    EXPECT_EQ(reports, row.reports);
  }
}

TEST_F(StoreTest, FailedFileWriteNamesTheGlibError) {
  // The data folder itself is fine here and the key is given, so the failure comes from writing
  // the file, unlike the "folder not creatable" row.
  fs::create_directories(file() / "inside");
  auto s = store(std::make_shared<ScriptedKeys>());
  auto result = testing::run_on_main(s->save("tok"));
  ASSERT_FALSE(result);
  // The rest of the text is GLib's own, so just the prefix is fixed. The log line below must
  // repeat the full text.
  EXPECT_TRUE(result.error().text.starts_with("credential store save failed: ")) << result.error().text;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].context, "credential store save failed");
  // The report names the error's domain and code in place of its message.
  EXPECT_EQ(reports[0].error, std::format("g-file-error-quark {}", static_cast<int>(G_FILE_ERROR_ISDIR)));
  EXPECT_EQ(testing::logged(), (Logs{{G_LOG_LEVEL_WARNING, "credentials save: " + result.error().text}}));
}

TEST_F(StoreTest, SavedFileIsPrivateAndFreshlySealedEachTime) {
  auto s = store(std::make_shared<ScriptedKeys>());
  ASSERT_TRUE(testing::run_on_main(s->save("tok")));
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // 28 bytes of nonce and tag plus the 3 of "tok".
  EXPECT_EQ(st.st_size, 31);
  auto first = file_bytes();
  EXPECT_EQ(testing::run_on_main(s->load()), stored("tok"));

  ASSERT_TRUE(testing::run_on_main(s->save("tok")));
  auto second = file_bytes();
  EXPECT_NE(first, second);
  EXPECT_EQ(testing::run_on_main(s->load()), stored("tok"));
  // The nonce travels in the file, so an older sealed copy still opens, here for a new store that
  // has to derive the key again.
  write_file(first);
  EXPECT_EQ(testing::run_on_main(store(std::make_shared<ScriptedKeys>())->load()), stored("tok"));
}

// Whatever stands at the file's place when a token is saved, a private regular file replaces it; a
// link's target is left as it was.
TEST_F(StoreTest, SaveLeavesAPrivateRegularFileWhateverStoodThere) {
  // Lies beside the data folder, not in it, so removing the folder does not remove it and each
  // case has to delete it separately.
  const fs::path elsewhere = folder().parent_path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"no file", [] {}},
      {"a file anyone may write",
       [] {
         // Leaves mode 0666, which a save that wrote into the existing file would keep.
         write_file({1, 2, 3});
         fs::permissions(file(), fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                    fs::perms::others_exec));
       }},
      {"a link to a file elsewhere",
       [&] {
         // The target is mode 0644 with known text, so both a write through the link and a change
         // of mode through it would be seen below.
         fs::create_directories(folder());
         std::ofstream(elsewhere) << "not the program's";
         fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
         fs::create_symlink(elsewhere, file());
       }},
      {"a dangling link",
       [&] {
         // A save that followed this link would create "nowhere" in the folder, which the listing
         // at the end would show.
         fs::create_directories(folder());
         fs::create_symlink(folder() / "nowhere", file());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::remove(elsewhere);
    c.prepare();
    // Under this umask a file created with the usual 0666 would come out as 0644, so 0600 has to
    // be asked for. The old mask is put back before the assertions, which may leave the test
    // early.
    mode_t saved = umask(022);
    auto result = testing::run_on_main(store(std::make_shared<ScriptedKeys>())->save("tok"));
    umask(saved);
    ASSERT_TRUE(result) << result.error().text;
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link that was left in place and report
    // on its target.
    ASSERT_EQ(lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::run_on_main(store(std::make_shared<ScriptedKeys>())->load()), stored("tok"));
    // True just in the case that made the file, as it is removed before each preparation.
    if (fs::exists(elsewhere)) {
      std::ifstream in(elsewhere);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the program's");
      EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, (std::vector<std::string>{"credentials"}));
  }
  fs::remove(elsewhere);
}

// Something other than the program's own file at its place is a read failure at once: it is neither
// followed, nor waited on, nor read without end; the key source is not asked.
TEST_F(StoreTest, LoadRefusesWhatIsNotTheProgramsOwnFileAtOnce) {
  // Linux gives ELOOP when a file is opened with O_NOFOLLOW and its last path component is a link.
  const std::string loop = g_strerror(ELOOP);
  // The returned function holds its own copy of the target, since the parameter is gone by the
  // time the case runs.
  auto link_to = [](fs::path target) {
    return [target] {
      fs::create_directories(folder());
      fs::create_symlink(target, file());
    };
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string reason, detail;
  };
  const Case cases[] = {
      {"a FIFO",
       [] {
         // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
         // here.
         fs::create_directories(folder());
         ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
       },
       "it is not a regular file", "not a regular file"},
      {"a link to /dev/zero", link_to("/dev/zero"), loop, "filesystem loop or indirection limit"},
      {"a link to a sealed file",
       [] {
         // The file behind the link would open under this store's key, so the error can come from
         // the link alone and not from the content.
         seal_under(std::string(64, 'a'), "tok");
         fs::rename(file(), folder() / "sealed");
         fs::create_symlink(folder() / "sealed", file());
       },
       loop, "filesystem loop or indirection limit"},
      {"a file larger than the limit", [] { write_file(std::vector<std::uint8_t>(8193, 7)); },
       "it is larger than 8192 bytes", "file too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    c.prepare();
    testing::clear_logs();
    reports.clear();
    auto keys = std::make_shared<ScriptedKeys>();
    // Optional so that the result outlives the inner block, which limits the guard to the load.
    std::optional<CredentialResult<CredentialState>> loaded;
    {
      nimbet::testing::HangGuard guard;
      loaded = testing::run_on_main(store(keys)->load());
    }
    const std::string message =
        "credential store read failed: the stored credential is unreadable (" + c.reason + ")";
    EXPECT_EQ(*loaded, error<CredentialState>(message));
    // The file is judged before the key is fetched, so the user is not troubled for a file that
    // cannot be used.
    EXPECT_EQ(keys->calls(), 0);
    EXPECT_EQ(testing::logged(), (Logs{{G_LOG_LEVEL_WARNING, "credentials load: " + message}}));
    EXPECT_EQ(reports, (std::vector<Report>{{"credential store load failed", c.detail}}));
  }
  // A file of the largest size is read.
  fs::remove_all(folder());
  // 8192 bytes pass the size check and are then tried under the key. They do not open, so the load
  // gives empty, where one byte more gave a read error.
  write_file(std::vector<std::uint8_t>(8192, 7));
  EXPECT_EQ(testing::run_on_main(store(std::make_shared<ScriptedKeys>())->load()), empty());
}

TEST_F(StoreTest, EmptyTokenIsATwentyEightByteFile) {
  auto s = store(std::make_shared<ScriptedKeys>());
  ASSERT_TRUE(testing::run_on_main(s->save("")));
  EXPECT_EQ(fs::file_size(file()), 28u);
  // An empty token counts as a stored credential and is kept apart from having no file, which
  // loads as empty().
  EXPECT_EQ(testing::run_on_main(s->load()), stored(""));
}

TEST_F(StoreTest, FileOfAnotherSecretIsKeptUntilTheNextSave) {
  auto elsewhere = store(std::make_shared<ScriptedKeys>(std::string(64, 'e')));
  ASSERT_TRUE(testing::run_on_main(elsewhere->save("theirs")));
  auto before = file_bytes();
  auto here = store(std::make_shared<ScriptedKeys>(std::string(64, 'h')));
  // The load signs this store out but must not delete the file, which still opens for its owner's
  // secret; the next save is what replaces it.
  EXPECT_EQ(testing::run_on_main(here->load()), empty());
  EXPECT_EQ(file_bytes(), before);
  ASSERT_TRUE(testing::run_on_main(here->save("mine")));
  EXPECT_EQ(testing::run_on_main(here->load()), stored("mine"));
}

TEST_F(StoreTest, DataFolderIsPrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so 0700 and 0600 must be the modes asked for at
  // creation or set afterwards.
  mode_t saved = umask(0);
  auto s = store(std::make_shared<ScriptedKeys>());
  auto result = testing::run_on_main(s->save("tok"));
  umask(saved);
  ASSERT_TRUE(result);
  struct stat st {};
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(StoreTest, SecretIsAskedForOncePerRun) {
  auto keys = std::make_shared<ScriptedKeys>();
  auto s = store(keys);
  ASSERT_TRUE(testing::run_on_main(s->save("a")));
  EXPECT_EQ(testing::run_on_main(s->load()), stored("a"));
  ASSERT_TRUE(testing::run_on_main(s->save("b")));
  EXPECT_EQ(testing::run_on_main(s->load()), stored("b"));
  // Four operations needed the key and one request was made, so the store keeps it once given.
  EXPECT_EQ(keys->calls(), 1);
}

TEST_F(StoreTest, SecretIsAskedForAgainUntilOneIsGiven) {
  seal_under(std::string(64, 'a'), "tok");
  auto keys = std::make_shared<ScriptedKeys>();
  // Refusals and missing answers are not remembered. The first two loads are locked, the third
  // gets the secret, and the fourth uses the kept key, which makes three calls.
  keys->then(KeyOutcome::Kind::Refused);
  keys->then(KeyOutcome::Kind::NoAnswer);
  keys->then(KeyOutcome::Kind::Secret);
  auto s = store(keys);
  EXPECT_EQ(testing::run_on_main(s->load()), locked());
  EXPECT_EQ(testing::run_on_main(s->load()), locked());
  EXPECT_EQ(testing::run_on_main(s->load()), stored("tok"));
  EXPECT_EQ(testing::run_on_main(s->load()), stored("tok"));
  EXPECT_EQ(keys->calls(), 3);
}

TEST_F(StoreTest, OnePortalRequestPerRunWithTheRealKeySource) {
  auto s = store(std::make_shared<SecretPortalKey>());
  EXPECT_EQ(testing::run_on_main(s->load()), empty());  // no file: the portal is not asked
  EXPECT_TRUE(testing::fake_portal().calls().empty());
  ASSERT_TRUE(testing::run_on_main(s->save("tok")));
  EXPECT_EQ(testing::run_on_main(s->load()), stored("tok"));
  // Clearing removes the file but not the kept key, so the next save makes no second portal
  // request.
  ASSERT_TRUE(testing::run_on_main(s->clear()));
  ASSERT_TRUE(testing::run_on_main(s->save("tok2")));
  EXPECT_EQ(testing::run_on_main(s->load()), stored("tok2"));
  EXPECT_EQ(testing::fake_portal().calls().size(), 1u);
}

// Stores the task's result and then notes its name, so the list shows the order of completion. The
// task and the name are taken by value because the coroutine may run after the caller's expression
// has ended; the two pointers must stay valid until it finishes.
template <class T>
Task<void> collect(Task<T> task, std::vector<std::string>* order, std::string name, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
  order->push_back(std::move(name));
}

TEST_F(StoreTest, ClearCalledDuringTheSaveOfANewerTokenRunsAfterIt) {
  // The engine's sign-out after a cancelled sign-in: its clear comes while the save is under way.
  auto keys = std::make_shared<ScriptedKeys>();
  // Holding the key stops the save halfway, with its place in the queue taken and no file written
  // yet.
  keys->hold();
  auto s = store(keys);
  glib::MainContextExecutor ex;
  std::vector<std::string> order;
  std::optional<CredentialResult<void>> saved, cleared;
  auto save = spawn(ex, collect(s->save("newer"), &order, "save", &saved));
  ASSERT_TRUE(testing::pump_until([&] { return keys->waiting(); }));
  auto clear = spawn(ex, collect(s->clear(), &order, "clear", &cleared));
  // The clear waits behind the save instead of running at once.
  bool later = false;
  // Lets the loop run for 100 ms, time enough for a clear that did not wait to finish. The
  // callback sets the flag, then returns G_SOURCE_REMOVE so that it fires once.
  g_timeout_add(
      100, +[](gpointer f) -> gboolean { return *static_cast<bool*>(f) = true, G_SOURCE_REMOVE; }, &later);
  testing::pump_until([&] { return later; });
  EXPECT_FALSE(cleared);
  keys->release();
  ASSERT_TRUE(testing::pump_until([&] { return saved && cleared; }));
  EXPECT_TRUE(*saved);
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(order, (std::vector<std::string>{"save", "clear"}));
  // Had the clear gone first, the save would have left its file behind and the user signed in.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(testing::run_on_main(s->load()), empty());
}

TEST_F(StoreTest, OperationsRunInCallOrder) {
  auto keys = std::make_shared<ScriptedKeys>();
  // With the first save stopped at the key source, all four operations are called before any can
  // finish. One release is enough, as the gate stays open.
  keys->hold();
  auto s = store(keys);
  glib::MainContextExecutor ex;
  std::vector<std::string> order;
  std::optional<CredentialResult<void>> a, cleared, b;
  std::optional<CredentialResult<CredentialState>> loaded;
  auto h1 = spawn(ex, collect(s->save("a"), &order, "save a", &a));
  auto h2 = spawn(ex, collect(s->clear(), &order, "clear", &cleared));
  auto h3 = spawn(ex, collect(s->save("b"), &order, "save b", &b));
  auto h4 = spawn(ex, collect(s->load(), &order, "load", &loaded));
  ASSERT_TRUE(testing::pump_until([&] { return keys->waiting(); }));
  keys->release();
  ASSERT_TRUE(testing::pump_until([&] { return loaded.has_value(); }));
  EXPECT_EQ(order, (std::vector<std::string>{"save a", "clear", "save b", "load"}));
  // In call order the file is written, removed, written again and read. The load sees "b" because
  // the clear falls between the two saves.
  EXPECT_EQ(*loaded, stored("b"));
}

TEST_F(StoreTest, OperationWhoseCallerLeftBeforeItStartedIsSkipped) {
  auto keys = std::make_shared<ScriptedKeys>();
  keys->hold();
  auto s = store(keys);
  glib::MainContextExecutor ex;
  std::vector<std::string> order;
  std::optional<CredentialResult<void>> a;
  auto h = spawn(ex, collect(s->save("a"), &order, "save a", &a));
  // The first save now occupies the store, so the second one, called next, is still waiting when
  // its task is destroyed at the end of the block.
  ASSERT_TRUE(testing::pump_until([&] { return keys->waiting(); }));
  { auto dropped = s->save("b"); }
  keys->release();
  ASSERT_TRUE(testing::pump_until([&] { return a.has_value(); }));
  // "b" here would mean that the abandoned save still ran. That the load finishes at all shows
  // that it does not block the queue.
  EXPECT_EQ(testing::run_on_main(s->load()), stored("a"));
}

TEST_F(StoreTest, RejectionGoesToTheObserverWhenThereIsOne) {
  auto s = store(std::make_shared<ScriptedKeys>());
  s->rejected(AuthFailure::Unauthorized);  // no observer yet: nothing happens
  std::vector<AuthFailure> seen;
  s->set_rejection_observer([&](AuthFailure f) { seen.push_back(f); });
  s->rejected(AuthFailure::ChannelRejected);
  // The observer runs on the thread that calls rejected, with no main loop involved. The join
  // orders its write to the list before the check below.
  std::thread([&] { s->rejected(AuthFailure::Unauthorized); }).join();
  EXPECT_EQ(seen, (std::vector<AuthFailure>{AuthFailure::ChannelRejected, AuthFailure::Unauthorized}));
  // A new observer replaces the old one, so the count of two must not grow.
  s->set_rejection_observer([](AuthFailure) {});
  s->rejected(AuthFailure::Unauthorized);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(StoreTest, RejectedCredentialsSignOutOnTheMainLoopAtIdlePriority) {
  auto window = glib::Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  // Kept for comparing addresses alone and holds no reference, so it does not keep the object
  // alive.
  GObject* const window_pointer = window.get();
  std::vector<std::string> order;
  // The callback is handed a reference to the window, or an empty one if the window has gone by
  // the time it runs.
  auto observer = report_credentials_rejected(window.get(), [&](glib::Ref<GObject> w) {
    if (w) EXPECT_EQ(w.get(), window_pointer);
    order.push_back(w ? "sign out with window" : "sign out without window");
  });
  // Queues a marker at a given idle priority, so that the sign-out's place between markers shows
  // its own priority. The main loop owns the Mark and frees it through the destroy function, not
  // in the callback.
  auto mark = [&](int priority, const char* name) {
    struct Mark {
      std::vector<std::string>* order;
      std::string name;
    };
    g_idle_add_full(
        priority,
        +[](gpointer d) -> gboolean {
          auto* m = static_cast<Mark*>(d);
          m->order->push_back(m->name);
          return G_SOURCE_REMOVE;
        },
        new Mark{&order, name}, +[](gpointer d) { delete static_cast<Mark*>(d); });
  };
  // GLib runs lower numbers first. The markers are queued in the opposite order to their
  // priorities, 201 before and 199 after the rejection, so the expected order can come from
  // priority alone and puts the sign-out at 200.
  mark(G_PRIORITY_DEFAULT_IDLE + 1, "after");
  std::thread([&] { observer(AuthFailure::ChannelRejected); }).join();
  mark(G_PRIORITY_DEFAULT_IDLE - 1, "before");
  // The log line is written at once on the reporting thread, while the sign-out waits for the main
  // loop, which has not run yet.
  EXPECT_EQ(testing::logged(),
            (Logs{{G_LOG_LEVEL_MESSAGE, "credentials rejected by the server (ChannelRejected)"}}));
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(testing::pump_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"before", "sign out with window", "after"}));

  // The window is dropped between the rejection and the next turn of the loop. The pending
  // sign-out must not keep it alive, and still runs, with an empty reference.
  observer(AuthFailure::Unauthorized);
  window = {};
  ASSERT_TRUE(testing::pump_until([&] { return order.size() == 4; }));
  EXPECT_EQ(order.back(), "sign out without window");
  EXPECT_EQ(testing::logged().back().text, "credentials rejected by the server (Unauthorized)");
}

}  // namespace
}  // namespace nimbet::seams
