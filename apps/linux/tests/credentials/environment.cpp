// The credential tests' program environment: temporary home and XDG folders, a private session
// bus and a scripted Secret portal on it, made once before the first test.
#include <gtest/gtest.h>

#include <memory>

#include "desktop_env.hpp"
#include "fake_secret_portal.hpp"

namespace nimbet::testing {
namespace {

class CredentialsEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    bus_ = std::make_unique<PrivateBus>(home_->root() + "/runtime");
    capture_logs();
    portal_ = std::make_unique<FakeSecretPortal>();
  }
  void TearDown() override {
    portal_.reset();
    // The shared connection would end the program when its bus goes away.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
    bus_.reset();
    home_.reset();
  }
  FakeSecretPortal& portal() { return *portal_; }

 private:
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<FakeSecretPortal> portal_;
};

CredentialsEnvironment* const environment =
    static_cast<CredentialsEnvironment*>(::testing::AddGlobalTestEnvironment(new CredentialsEnvironment));

}  // namespace

FakeSecretPortal& fake_portal() { return environment->portal(); }

}  // namespace nimbet::testing
