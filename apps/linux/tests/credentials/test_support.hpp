// What the credential tests share (run inside tests/desktop-env, which gives each program a private
// session bus and folders of its own): children that die with the program, the program's own log
// lines, and running a task on the main loop.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "glib/main_context_executor.hpp"
#include "task/task.hpp"

namespace nimbet::testing {

// Starts `argv` with stdout and stderr into `log_path`, dying with the test program.
GSubprocess* spawn_child(const std::vector<std::string>& argv, const std::string& log_path,
                         const char* stdin_text = nullptr);
// Sends SIGTERM and waits for the child to end.
void end_child(GSubprocess* child);

// Lines logged in the domain "nimbet" since the last `clear`; other domains go to stderr. Our
// own warnings are not fatal under G_DEBUG=fatal-warnings; everyone else's are.
struct LogLine {
  GLogLevelFlags level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};
void capture_logs();
std::vector<LogLine> logged();
void clear_logs();

// Iterates the default main context until `done()` or `limit` passes; false on time-out.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

namespace detail {
template <class T>
Task<void> store_into(Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

// Runs `task` on the default main context and gives its result.
template <class T>
T run_on_main(Task<T> task) {
  glib::MainContextExecutor executor;
  std::optional<T> out;
  auto handle = spawn(executor, detail::store_into(std::move(task), &out));
  if (!pump_until([&] { return out.has_value(); })) {
    std::fprintf(stderr, "the task did not end in time\n");
    std::abort();
  }
  return std::move(*out);
}

}  // namespace nimbet::testing
