// Support of the shell tests: the log of the "nimbet" domain as the tests see it, pumping the default
// main context until a condition holds, and the private desktop tree every test binary runs in.
#pragma once

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nimbet::testing {

struct LogEntry {
  GLogLevelFlags level;
  std::string text;
};

// Captures every message of the "nimbet" domain (others go to the default writer; their warnings stay
// fatal). Installed once per process by `init_test_process`.
std::vector<LogEntry>& captured_log();
void clear_log();
// Whether an entry with exactly this level and text was logged.
bool logged(GLogLevelFlags level, const std::string& text);
int count_logged(GLogLevelFlags level, const std::string& text);

// Iterates the default main context until `done` holds or `timeout` passed; returns `done()`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Iterates the default main context until nothing is pending.
void pump_idle();

// The temporary HOME and XDG tree of this process.
const std::filesystem::path& temp_home();

// Sets HOME and the XDG folders to a fresh temporary tree and installs the log capture.
void init_test_process();

}  // namespace nimbet::testing
