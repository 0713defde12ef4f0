// The credential tests' program environment: the log capture and a scripted Secret portal on the
// private session bus, made once before the first test.
#include <gtest/gtest.h>

#include <memory>

#include "test_support.hpp"
#include "fake_secret_portal.hpp"

namespace nimbet::testing {
namespace {

class CredentialsEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    capture_logs();
    portal_ = std::make_unique<FakeSecretPortal>();
  }
  void TearDown() override { portal_.reset(); }
  FakeSecretPortal& portal() { return *portal_; }

 private:
  std::unique_ptr<FakeSecretPortal> portal_;
};

CredentialsEnvironment* const environment =
    static_cast<CredentialsEnvironment*>(::testing::AddGlobalTestEnvironment(new CredentialsEnvironment));

}  // namespace

FakeSecretPortal& fake_portal() { return environment->portal(); }

}  // namespace nimbet::testing
