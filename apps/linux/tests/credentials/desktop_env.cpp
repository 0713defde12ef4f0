/*
 * Gives a test program a desktop of its own: captured logs, a private session bus, temporary user
 * folders and child processes. PrivateBus and TempHome hand their results on through environment
 * variables, which GLib reads in this process and children inherit, so both must exist before the
 * first use of the bus or of those folders. Log lines pass through one list under a mutex, filled
 * by the writer and read or emptied by the tests.
 */
#include "desktop_env.hpp"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <format>
#include <mutex>

namespace nimbet::testing {
namespace {

std::mutex log_mutex;
std::vector<LogLine> log_lines;

// GLib calls this on whichever thread logs, hence the lock. Lines of the "nimbet" domain are kept
// and not printed; others, including those without a domain, go to GLib's default writer.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < n; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
  }
  if (domain && std::strcmp(domain, "nimbet") == 0) {
    std::lock_guard lock(log_mutex);
    // The mask drops the fatal and recursion flags, so a kept level compares equal to a plain
    // G_LOG_LEVEL_WARNING.
    log_lines.push_back({static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), message ? message : ""});
    return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

// Runs in the child before exec. The kernel sends the child SIGTERM when the thread that started
// it ends, which covers an abort that never reaches end_child.
void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

}  // namespace

void capture_logs() {
  static std::once_flag once;
  // GLib accepts a writer function only once per process, so a repeated call must not get that
  // far.
  std::call_once(once, [] {
    g_log_set_writer_func(write_log, nullptr, nullptr);
    g_test_log_set_fatal_handler(
        +[](const char* domain, GLogLevelFlags level, const char*, gpointer) -> gboolean {
          bool ours = domain && std::strcmp(domain, "nimbet") == 0;
          return !(ours && (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE)));
        },
        nullptr);
  });
}

std::vector<LogLine> logged() {
  std::lock_guard lock(log_mutex);
  return log_lines;
}

void clear_logs() {
  std::lock_guard lock(log_mutex);
  log_lines.clear();
}

// Each iteration may block, and the timer guarantees a wake-up when nothing else happens. The
// condition can be asked again after it was true, so it should have no side effects.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool timed_out = false;
  guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has removed itself. One still running must go, because it points at a local
  // variable.
  if (!timed_out) g_source_remove(timer);
  return !timed_out || done();
}

GSubprocess* spawn_child(const std::vector<std::string>& argv, const std::string& log_path,
                         const char* stdin_text) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(stdin_text ? G_SUBPROCESS_FLAGS_STDIN_PIPE
                                                                       : G_SUBPROCESS_FLAGS_STDIN_INHERIT);
  g_subprocess_launcher_set_stdout_file_path(launcher, log_path.c_str());
  // This replaces the flags given at creation, so the stdin choice is repeated. Merged stderr
  // lands in the log file with stdout.
  g_subprocess_launcher_set_flags(
      launcher, static_cast<GSubprocessFlags>(
                    (stdin_text ? G_SUBPROCESS_FLAGS_STDIN_PIPE : G_SUBPROCESS_FLAGS_STDIN_INHERIT) |
                    G_SUBPROCESS_FLAGS_STDERR_MERGE));
  g_subprocess_launcher_set_child_setup(launcher, die_with_parent, nullptr, nullptr);
  // The desktop's services warn about what a test bus lacks; that is not fatal to them.
  g_subprocess_launcher_unsetenv(launcher, "G_DEBUG");
  std::vector<const char*> args;
  for (auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!child) {
    std::fprintf(stderr, "could not start %s: %s\n", argv[0].c_str(), error->message);
    std::abort();
  }
  // Closing the pipe gives the child end of file after the text. An empty string therefore means
  // empty input, while null leaves stdin inherited.
  if (stdin_text) {
    GOutputStream* in = g_subprocess_get_stdin_pipe(child);
    g_output_stream_write_all(in, stdin_text, std::strlen(stdin_text), nullptr, nullptr, nullptr);
    g_output_stream_close(in, nullptr, nullptr);
  }
  return child;
}

// Waits without a limit. A child paused by SIGSTOP must be continued first, since SIGTERM stays
// pending while it is stopped.
void end_child(GSubprocess* child) {
  if (!child) return;
  g_subprocess_send_signal(child, SIGTERM);
  g_subprocess_wait(child, nullptr, nullptr);
  g_object_unref(child);
}

PrivateBus::PrivateBus(const std::string& folder) {
  auto config = folder + "/bus.conf";
  auto services = folder + "/services";
  g_mkdir_with_parents(services.c_str(), 0700);
  auto text = std::format(
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:dir={}</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <servicedir>{}</servicedir>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n",
      folder, services);
  g_file_set_contents(config.c_str(), text.c_str(), -1, nullptr);

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_set_child_setup(launcher, die_with_parent, nullptr, nullptr);
  GError* error = nullptr;
  // With --nofork the daemon stays our direct child, so the destructor's signal reaches it.
  daemon_ = g_subprocess_launcher_spawn(launcher, &error, "dbus-daemon", "--nofork", "--print-address=1",
                                        "--config-file", config.c_str(), nullptr);
  g_object_unref(launcher);
  if (!daemon_) {
    std::fprintf(stderr, "could not start dbus-daemon: %s\n", error->message);
    std::abort();
  }
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
  // Blocks until the daemon prints its address, so the bus is listening once the constructor
  // returns. Null means the output ended without a line.
  char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  g_object_unref(out);
  if (!line) {
    std::fprintf(stderr, "dbus-daemon gave no address\n");
    std::abort();
  }
  address_ = line;
  g_free(line);
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
}

PrivateBus::~PrivateBus() { end_child(daemon_); }

TempHome::TempHome() {
  GError* error = nullptr;
  char* dir = g_dir_make_tmp("nimbet-test-XXXXXX", &error);
  if (!dir) std::abort();
  root_ = dir;
  g_free(dir);
  auto make = [&](const char* var, const char* sub) {
    auto path = root_ + "/" + sub;
    g_mkdir_with_parents(path.c_str(), 0700);
    g_setenv(var, path.c_str(), TRUE);
  };
  make("HOME", "home");
  make("XDG_DATA_HOME", "data");
  make("XDG_CONFIG_HOME", "config");
  make("XDG_CACHE_HOME", "cache");
  make("XDG_RUNTIME_DIR", "runtime");
}

TempHome::~TempHome() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace nimbet::testing
