// The environment of the test programs that start the core against the local double of the service
// (inside desktop-env): the scripted Secret portal, the double over TLS with its own CA, no proxy, and
// the program's own log lines captured and looked at rather than fatal.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "credentials/fake_secret_portal.hpp"
#include "fixture/double_process.hpp"

namespace nimbet::testing {

class DoubleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<FakeSecretPortal> portal;
  std::unique_ptr<e2e::DoubleProcess> svc;
  std::string certs;
};

// Whether a line of `level` reading exactly `text` was logged since the last `clear_logs`.
bool has_line(GLogLevelFlags level, const std::string& text);

}  // namespace nimbet::testing
