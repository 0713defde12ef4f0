/*
 * Collects log lines of the "nimbet" domain in a list guarded by a mutex, pumps the default main
 * context until a condition holds, and starts and stops child processes. The list fills only once
 * capture_logs has installed the writer. After that, a test reads a copy with logged and empties
 * the list with clear_logs. Children write their output to a file instead of this list.
 */
#include "test_support.hpp"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace nimbet::testing {
namespace {

std::mutex log_mutex;
std::vector<LogLine> log_lines;

// GLib hands over a set of named fields in no promised order, so domain and message are picked out
// by key. A line without a domain goes to the default writer. The mask strips flag bits such as
// the fatal one, so that a stored level equals the plain level a test compares it with.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < n; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
  }
  if (domain && std::strcmp(domain, "nimbet") == 0) {
    std::lock_guard lock(log_mutex);
    log_lines.push_back({static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), message ? message : ""});
    return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

// Runs in the child between fork and exec; the kernel keeps this setting across the exec.
void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

}  // namespace

// GLib allows the writer function to be set only once per process, hence the once_flag.
void capture_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_writer_func(write_log, nullptr, nullptr);
    g_test_log_set_fatal_handler(
        +[](const char* domain, GLogLevelFlags level, const char*, gpointer) -> gboolean {
          bool ours = domain && std::strcmp(domain, "nimbet") == 0;
          // FALSE tells GLib not to abort. A critical in our own domain still gives TRUE and stays
          // fatal.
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

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool timed_out = false;
  // The iteration below blocks, so this timer also serves to wake it when nothing else happens.
  guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself. One still pending must go, because it points at
  // the local flag.
  if (!timed_out) g_source_remove(timer);
  return !timed_out || done();
}

GSubprocess* spawn_child(const std::vector<std::string>& argv, const std::string& log_path,
                         const char* stdin_text) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(stdin_text ? G_SUBPROCESS_FLAGS_STDIN_PIPE
                                                                       : G_SUBPROCESS_FLAGS_STDIN_INHERIT);
  g_subprocess_launcher_set_stdout_file_path(launcher, log_path.c_str());
  // Setting the flags replaces the earlier ones, so the stdin choice is repeated here.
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
  if (stdin_text) {
    GOutputStream* in = g_subprocess_get_stdin_pipe(child);
    g_output_stream_write_all(in, stdin_text, std::strlen(stdin_text), nullptr, nullptr, nullptr);
    // Closing the pipe gives the child its end of input.
    g_output_stream_close(in, nullptr, nullptr);
  }
  return child;
}

void end_child(GSubprocess* child) {
  if (!child) return;
  g_subprocess_send_signal(child, SIGTERM);
  g_subprocess_wait(child, nullptr, nullptr);
  g_object_unref(child);
}

}  // namespace nimbet::testing
