// The program's crash-report settings and the process-wide client behind `report_error`.
#include "crash/crash_reports.hpp"

#include <cstdlib>
#include <format>
#include <memory>
#include <mutex>
#include <optional>

#include <glib.h>
#include <glib/gstdio.h>

#include "build_config.h"
#include "crash/client.hpp"

namespace nimbet {

namespace {

std::mutex client_mutex;
std::unique_ptr<crash::Client> client;

// The value of an environment variable when it is set (`allow_empty`) or set and not empty.
std::optional<std::string> env(const char* name, bool allow_empty) {
  const char* v = std::getenv(name);
  if (!v || (!allow_empty && *v == '\0')) return std::nullopt;
  return std::string(v);
}

std::string crash_folder() {
  gchar* dir = g_build_filename(g_get_user_cache_dir(), "nimbet", "crashes", nullptr);
  std::string path = dir;
  g_free(dir);
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return {};
  return path;
}

}  // namespace

CrashGuard& CrashGuard::operator=(CrashGuard&& other) noexcept {
  if (this != &other) {
    release();
    active_ = other.active_;
    other.active_ = false;
  }
  return *this;
}

CrashGuard::~CrashGuard() { release(); }

void CrashGuard::release() {
  if (!active_) return;
  active_ = false;
  std::unique_ptr<crash::Client> ending;
  {
    std::lock_guard lock(client_mutex);
    ending = std::move(client);
  }
  ending.reset();  // the bounded flush, outside the lock so that `report_error` never waits on it
}

CrashGuard init_crash_reports(std::string_view dist) {
  crash::ClientOptions options;
  // A set SENTRY_DSN wins even when empty, so that sending can be turned off from outside.
  options.dsn = env("SENTRY_DSN", true).value_or(NIMBET_CRASH_DSN);
  options.release =
      env("SENTRY_RELEASE", false).value_or(std::format("{}@{}", NIMBET_APP_ID, NIMBET_VERSION));
  options.environment = env("SENTRY_ENVIRONMENT", false).value_or("production");
  options.before_send = [dist = std::string(dist)](crash::Event& event) { event.dist = dist; };
  if (options.dsn.empty()) return CrashGuard(false);
  if (!crash::parse_dsn(options.dsn)) {
    g_warning("crash reports are off: the endpoint is not a valid address");
    return CrashGuard(false);
  }
  options.crash_folder = crash_folder();
  std::lock_guard lock(client_mutex);
  if (client) return CrashGuard(false);
  client = crash::Client::start(std::move(options));
  return CrashGuard(client != nullptr);
}

void report_error(std::string_view context, std::string_view error) {
  std::lock_guard lock(client_mutex);
  if (client) client->capture_message("error", std::format("{}: {}", context, error));
}

}  // namespace nimbet
