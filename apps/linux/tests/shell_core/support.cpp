// The shell tests' log capture, main-context pumping and temporary desktop tree.
#include "support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <format>

namespace nimbet::testing {

namespace {

std::filesystem::path g_home;

// Messages of the "nimbet" domain end here at any level and never reach the default writer. Any
// other message is printed first and then aborts the process if it is a warning or worse, so its
// text is still seen.
GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
  }
  if (domain && std::strcmp(domain, "nimbet") == 0) {
    // The mask drops flag bits such as the fatal one, so that the stored level compares equal to a
    // plain level in count_logged.
    captured_log().push_back({static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), message ? message : ""});
    return G_LOG_WRITER_HANDLED;
  }
  GLogWriterOutput out = g_log_writer_default(level, fields, n_fields, nullptr);
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) g_abort();
  return out;
}

}  // namespace

// The reference is to the live log: a new message or clear_log can invalidate references to its
// entries.
std::vector<LogEntry>& captured_log() {
  static std::vector<LogEntry> log;
  return log;
}

void clear_log() { captured_log().clear(); }

int count_logged(GLogLevelFlags level, const std::string& text) {
  return static_cast<int>(std::ranges::count_if(
      captured_log(), [&](const LogEntry& e) { return e.level == level && e.text == text; }));
}

bool logged(GLogLevelFlags level, const std::string& text) { return count_logged(level, text) > 0; }

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// timeout. Iterations don't block, and the short sleep leaves time for results from other threads
// without spinning.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// There is no time limit, so a source that is always ready would keep this looping; timers not yet
// due are not waited for.
void pump_idle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

const std::filesystem::path& temp_home() { return g_home; }

// HOME and the XDG folders under `g_home`.
static void make_tree();

// Must run before anything asks GLib for the user folders, because GLib keeps its first answer,
// and only once, because GLib accepts a writer function a single time.
void init_test_process() {
  // Inside desktop-env the folders are fresh already and go with it.
  if (const char* home = ::getenv("DESKTOP_ENV_DIR"); home && *home) {
    g_home = ::getenv("HOME");
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nimbet-shell-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable string.
    g_home = ::mkdtemp(tmpl.data());
    make_tree();
  }
  // Warnings of the "nimbet" domain are what the tests look at; the writer keeps the others fatal.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  g_log_set_writer_func(writer, nullptr, nullptr);
}

static void make_tree() {
  for (auto [var, sub] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                          {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
    std::filesystem::path p = g_home / sub;
    std::filesystem::create_directories(p);
    // Set explicitly because the mode of a created folder depends on the umask, and a runtime
    // folder must be 0700.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    ::setenv(var, p.c_str(), 1);
  }
  ::setenv("HOME", g_home.c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

}  // namespace nimbet::testing
