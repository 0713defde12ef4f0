// Shared fixture of the desktop tests: a private session bus with an empty service folder, temporary
// HOME and XDG folders, a capture of the "nimbet" log, main-context pumping, and fake desktop peers
// run as child processes (python3-dbusmock and the scripts under tests/peers/).
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_peers.hpp"
#include "task/task.hpp"

namespace nimbet::testing {

using namespace std::chrono_literals;
using transport::testing::Child;

// The folder of this run's temporary HOME (XDG folders live below it).
const std::string& scratch_dir();

// One line of the program's log.
struct LogLine {
  std::string domain;
  GLogLevelFlags level;
  std::string message;
};

// Records every log line while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LogLine> lines() const;
  // How many lines of the "nimbet" domain at `level` read exactly `message`.
  int count(GLogLevelFlags level, std::string_view message) const;
  // The "nimbet" lines at `level`.
  std::vector<std::string> at(GLogLevelFlags level) const;
};

// Iterates the default main context until `done` holds or `timeout` passes; returns `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
// Iterates the default main context for about `d`.
void pump_for(std::chrono::milliseconds d);
// Spawns the task on the default main context and pumps until it ends; false on timeout.
bool run_task(Task<void> task, std::chrono::milliseconds timeout = 60s);
// Runs `task` as `run_task` does and gives its result; none (and a failure) when it did not end.
template <class T>
std::optional<T> finish(Task<T> task) {
  std::optional<T> out;
  auto body = [](Task<T> t, std::optional<T>& o) -> Task<void> { o.emplace(co_await std::move(t)); };
  EXPECT_TRUE(run_task(body(std::move(task), out)));
  return out;
}

// The session-bus connection of this process.
GDBusConnection* bus();
// Whether `name` has an owner on the private bus.
bool name_has_owner(const char* name);
// Waits until `name` is owned (or no longer owned).
bool wait_for_name(const char* name, bool owned = true, std::chrono::milliseconds timeout = 20s);

// A fake peer run as a child process; stopped (and its names released) when destroyed.
class Peer {
 public:
  // Starts `argv` and waits for `name` on the bus.
  static std::unique_ptr<Peer> start(const std::vector<std::string>& argv, const char* name);
  ~Peer();
  Child& child() { return *child_; }

 private:
  std::unique_ptr<Child> child_;
  std::string name_;
};

// python3-dbusmock's notification daemon with the given capabilities ("body body-markup").
std::unique_ptr<Peer> start_notification_daemon(const std::string& capabilities);
// python3-dbusmock with the template file tests/peers/NAME.py.
std::unique_ptr<Peer> start_mock_template(const std::string& name, const char* bus_name,
                                          const std::string& parameters = "{}");
// A script of tests/peers/ (NAME.py) run with python3 and `args`, owning `bus_name`.
std::unique_ptr<Peer> start_peer_script(const std::string& name, const char* bus_name,
                                        const std::vector<std::string>& args = {});
// The path of a file of tests/peers/.
std::string peer_file(std::string_view name);

// The calls of `method` recorded by a dbusmock object: each call's arguments as a GVariant tuple.
std::vector<GVariant*> mock_calls(const char* bus_name, const char* path, const char* method);
void free_calls(std::vector<GVariant*>& calls);
// Clears the recorded calls of a dbusmock object.
void mock_clear_calls(const char* bus_name, const char* path);

// The fake portal of tests/peers/fake_portal.py started with a script (JSON text).
std::unique_ptr<Peer> start_fake_portal(const std::string& script);
// The calls the fake portal received: member and parameters (free with free_portal_calls).
std::vector<std::pair<std::string, GVariant*>> fake_portal_calls();
void free_portal_calls(std::vector<std::pair<std::string, GVariant*>>& calls);
// The calls of one member the fake portal received, as their parameter tuples (free with free_calls).
std::vector<GVariant*> calls_of(const char* member);
// Makes the fake portal emit a signal (parameters: a floating tuple).
void fake_portal_emit(const char* path, const char* interface, const char* member, GVariant* parameters);

// A PNG of `w` x `h` pixels in one colour, and the size of the PNG in `bytes` (0 x 0 when unreadable).
GBytes* png(int w, int h);
std::pair<int, int> size_of(GBytes* bytes);

}  // namespace nimbet::testing
