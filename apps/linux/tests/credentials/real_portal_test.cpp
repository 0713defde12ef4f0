// The sealed store against the desktop's own Secret portal: xdg-desktop-portal with gnome-keyring
// as its Secret backend, both started on the test program's private session bus (tests/desktop-env).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "test_support.hpp"
#include "seams/credentials.hpp"
#include "seams/seal.hpp"

namespace nimbet::seams {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// Waits for `name` on the bus, giving up after `limit`.
bool wait_for_name(const char* name, std::chrono::milliseconds limit = 60s) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  auto deadline =
      g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  bool owned = false;
  while (!(owned = name_has_owner(bus, name)) && g_get_monotonic_time() < deadline) g_usleep(50 * 1000);
  g_object_unref(bus);
  return owned;
}

class RealDesktop final : public ::testing::Environment {
 public:
  void SetUp() override {
    testing::capture_logs();
    const char* root = g_getenv("DESKTOP_ENV_DIR");
    ASSERT_TRUE(root) << "runs inside tests/desktop-env";
    // Debian ships no portal configuration that picks gnome-keyring outside a GNOME session.
    auto conf = fs::path(g_get_user_config_dir()) / "xdg-desktop-portal";
    fs::create_directories(conf);
    std::ofstream(conf / "portals.conf") << "[preferred]\ndefault=none\n"
                                            "org.freedesktop.impl.portal.Secret=gnome-keyring\n";
    keyring_log_ = std::string(root) + "/keyring.log";
    portal_log_ = std::string(root) + "/portal.log";
    // --unlock with a password on stdin: a fresh keyring would otherwise have no login collection.
    keyring_ =
        testing::spawn_child({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                             keyring_log_, "test-password");
    ASSERT_TRUE(wait_for_name("org.freedesktop.secrets")) << "gnome-keyring-daemon did not come up";
    portal_ = testing::spawn_child({"/usr/libexec/xdg-desktop-portal"}, portal_log_);
    ASSERT_TRUE(wait_for_name("org.freedesktop.portal.Desktop")) << "xdg-desktop-portal did not come up";
  }
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Failed()) {
      for (auto* log : {&keyring_log_, &portal_log_}) {
        g_autofree char* text = nullptr;
        g_file_get_contents(log->c_str(), &text, nullptr, nullptr);
        std::cerr << "--- " << *log << "\n" << (text ? text : "") << "\n";
      }
    }
    testing::end_child(portal_);
    testing::end_child(keyring_);
  }

 private:
  std::string keyring_log_, portal_log_;
  GSubprocess* keyring_ = nullptr;
  GSubprocess* portal_ = nullptr;
};

::testing::Environment* const desktop = ::testing::AddGlobalTestEnvironment(new RealDesktop);

// A key source with a secret of its own, as another installation would have.
class OtherSecret final : public KeySource {
 public:
  Task<KeyOutcome> retrieve() override {
    std::vector<std::uint8_t> other(64, 0x5a);
    co_return KeyOutcome::of_secret(SecretBytes(other));
  }
};

std::shared_ptr<PortalCredentialStore> store_over(std::shared_ptr<KeySource> keys,
                                                  std::vector<std::string>* reports) {
  return std::make_shared<PortalCredentialStore>(
      std::move(keys),
      [reports](std::string_view c, std::string_view e) { reports->push_back(std::format("{}: {}", c, e)); });
}

TEST(RealSecretPortal, SealsAndOpensUnderTheDesktopsSecret) {
  std::vector<std::string> reports;
  testing::clear_logs();
  {
    auto saving = store_over(std::make_shared<SecretPortalKey>(), &reports);
    auto saved = testing::run_on_main(saving->save("real-token"));
    ASSERT_TRUE(saved) << saved.error().text;
  }
  auto path = PortalCredentialStore::default_path();
  ASSERT_EQ(fs::file_size(path), kSealedOverhead + std::string_view("real-token").size());

  // A new store asks the portal again and gets the same secret.
  auto loading = store_over(std::make_shared<SecretPortalKey>(), &reports);
  EXPECT_EQ(testing::run_on_main(loading->load()), CredentialState::stored("real-token"));

  // The portal's secret is what opens the file: another secret does not.
  auto elsewhere = store_over(std::make_shared<OtherSecret>(), &reports);
  EXPECT_EQ(testing::run_on_main(elsewhere->load()), CredentialState::empty());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(testing::logged(),
            (std::vector<testing::LogLine>{{G_LOG_LEVEL_WARNING,
                                            "the stored credential was not written under the key this app is "
                                            "given, so this session is signed out"}}));
  EXPECT_TRUE(reports.empty());
}

TEST(RealSecretPortal, HandsOverTheSameSecretOfAtLeastSixteenBytesEachTime) {
  SecretPortalKey key;
  auto first = testing::run_on_main(key.retrieve());
  auto second = testing::run_on_main(key.retrieve());
  ASSERT_EQ(first.kind, KeyOutcome::Kind::Secret) << first.message;
  ASSERT_EQ(second.kind, KeyOutcome::Kind::Secret) << second.message;
  EXPECT_GE(first.secret.size(), SecretPortalKey::kShortest);
  EXPECT_TRUE(std::ranges::equal(first.secret.view(), second.secret.view()));
}

}  // namespace
}  // namespace nimbet::seams
