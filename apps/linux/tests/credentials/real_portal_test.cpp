// The sealed store against the desktop's own Secret portal: xdg-desktop-portal with gnome-keyring
// as its Secret backend, both started on the test program's private session bus (tests/desktop-env).
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <format>
#include <fstream>
#include <iostream>
#include <memory>

#include "build_config.h"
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
    // The application's desktop entry, by which the portal knows the id the program registers.
    auto applications = fs::path(g_get_user_data_dir()) / "applications";
    fs::create_directories(applications);
    std::ofstream(applications / (std::string(NIMBET_APP_ID) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Nimbet\nExec=true\n";
    keyring_log_ = std::string(root) + "/keyring.log";
    portal_log_ = std::string(root) + "/portal.log";
    // --unlock with a password on stdin: a fresh keyring would otherwise have no login collection.
    keyring_ =
        testing::spawn_child({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                             keyring_log_, "test-password");
    ASSERT_TRUE(wait_for_name("org.freedesktop.secrets")) << "gnome-keyring-daemon did not come up";
    start_portal();
  }
  void start_portal() {
    portal_ = testing::spawn_child({"/usr/libexec/xdg-desktop-portal"}, portal_log_);
    ASSERT_TRUE(wait_for_name("org.freedesktop.portal.Desktop")) << "xdg-desktop-portal did not come up";
  }
  void stop_portal() {
    testing::end_child(std::exchange(portal_, nullptr));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    while (name_has_owner(bus, "org.freedesktop.portal.Desktop")) g_usleep(50 * 1000);
    g_object_unref(bus);
  }
  // Stops or continues the portal's process: a stopped portal takes calls and never answers.
  void pause_portal(bool paused) { g_subprocess_send_signal(portal_, paused ? SIGSTOP : SIGCONT); }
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

RealDesktop* const desktop = static_cast<RealDesktop*>(::testing::AddGlobalTestEnvironment(new RealDesktop));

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

// The secret that the portal hands over on `connection`, after registering `app_id` first when one is
// given; read straight from the pipe, as the portal writes it.
std::string secret_over(GDBusConnection* connection, const char* app_id) {
  if (app_id) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.host.portal.Registry", "Register", g_variant_new("(s@a{sv})", app_id, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    EXPECT_TRUE(reply) << (error ? error->message : "");
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
  }
  static int tokens = 0;
  std::string token = std::format("test_secret_{}", tokens++);
  std::string path = portal::request_path(g_dbus_connection_get_unique_name(connection), token);
  bool answered = false;
  guint subscription = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer done) {
        *static_cast<bool*>(done) = true;
      },
      &answered, nullptr);
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Secret", "RetrieveSecret",
      g_variant_new("(h@a{sv})", 0, portal::token_option(token)), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, 30000, fds, nullptr, nullptr, &error);
  g_object_unref(fds);
  EXPECT_TRUE(reply) << (error ? error->message : "");
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  EXPECT_TRUE(testing::pump_until([&] { return answered; }));
  g_dbus_connection_signal_unsubscribe(connection, subscription);
  std::string secret;
  char piece[256];
  for (ssize_t n; (n = read(ends[0], piece, sizeof piece)) > 0;) secret.append(piece, static_cast<std::size_t>(n));
  close(ends[0]);
  return secret;
}

GDBusConnection* own_connection() {
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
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

// The portal tells unsandboxed callers apart by the id that a connection registered before its first
// portal call. The process's shared connection may have registered (the toolkit does, at start, when
// the portal is up) or not (the portal came up later): the secret is this application's either way.
TEST(RealSecretPortal, TheSecretIsThisApplicationsWhateverTheProcessConnectionDidFirst) {
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(shared);
  // The portal now knows the process's shared connection under no application id.
  const std::string unregistered = secret_over(shared, nullptr);
  g_object_unref(shared);
  GDBusConnection* own = own_connection();
  ASSERT_TRUE(own);
  const std::string registered = secret_over(own, NIMBET_APP_ID);
  g_object_unref(own);
  ASSERT_GE(registered.size(), SecretPortalKey::kShortest);
  ASSERT_NE(unregistered, registered) << "the portal keeps one secret per application id";

  SecretPortalKey key;
  for (int retrieval = 0; retrieval < 2; ++retrieval) {
    auto outcome = testing::run_on_main(key.retrieve());
    ASSERT_EQ(outcome.kind, KeyOutcome::Kind::Secret) << outcome.message;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(outcome.secret.data()), outcome.secret.size()),
              registered);
  }
}

// Without a portal, or with one that takes the call and never answers, a stored credential is locked:
// the file stays, and opens once the portal is back.
TEST(RealSecretPortal, AnAbsentOrSilentPortalLocksTheStoredCredential) {
  std::vector<std::string> reports;
  auto path = PortalCredentialStore::default_path();
  {
    auto saving = store_over(std::make_shared<SecretPortalKey>(), &reports);
    auto saved = testing::run_on_main(saving->save("kept-token"));
    ASSERT_TRUE(saved) << saved.error().text;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string sealed{std::istreambuf_iterator<char>(in), {}};

  struct Case {
    const char* name;
    std::function<void()> leave, come_back;
  };
  const std::vector<Case> cases = {
      {"absent", [] { desktop->stop_portal(); }, [] { desktop->start_portal(); }},
      {"silent", [] { desktop->pause_portal(true); }, [] { desktop->pause_portal(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave();
    auto without = store_over(std::make_shared<SecretPortalKey>(), &reports);
    EXPECT_EQ(testing::run_on_main(without->restore()), CredentialState::locked());
    c.come_back();
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), sealed);
    auto with = store_over(std::make_shared<SecretPortalKey>(), &reports);
    EXPECT_EQ(testing::run_on_main(with->restore()), CredentialState::stored("kept-token"));
  }
}

}  // namespace
}  // namespace nimbet::seams
