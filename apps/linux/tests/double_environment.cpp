// The environment of the test programs that start the core against the local double of the service.
#include "double_environment.hpp"

#include <stdlib.h>

#include <filesystem>
#include <string_view>

#include "credentials/test_support.hpp"

namespace nimbet::testing {

void DoubleEnvironment::SetUp() {
  capture_logs();
  // The program's own criticals (the store fell back to memory), warnings and messages are looked
  // at, not fatal.
  g_test_log_set_fatal_handler(
      +[](const char* domain, GLogLevelFlags level, const char*, gpointer) -> gboolean {
        bool ours = domain && std::string_view(domain) == "nimbet";
        return !(ours && (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE)));
      },
      nullptr);
  portal = std::make_unique<FakeSecretPortal>();
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(v);
  }
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto started = e2e::DoubleProcess::start();
  ASSERT_TRUE(started) << started.error();
  svc = std::move(*started);
  certs = std::string(g_get_user_cache_dir()) + "/no-certs";
  std::filesystem::create_directories(certs);
  ::setenv("SSL_CERT_FILE", svc->ca_file().c_str(), 1);
  ::setenv("SSL_CERT_DIR", certs.c_str(), 1);
}

void DoubleEnvironment::TearDown() {
  svc.reset();
  portal.reset();
}

bool has_line(GLogLevelFlags level, const std::string& text) {
  for (const LogLine& l : logged()) {
    if (l.level == level && l.text == text) return true;
  }
  return false;
}

}  // namespace nimbet::testing
