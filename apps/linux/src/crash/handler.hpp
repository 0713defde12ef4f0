// The crash handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT it writes a crash record (the
// signal, the stack's return addresses and the process's memory map) to a pending file, using only
// async-signal-safe calls on an alternate stack, then hands the signal on so the process dies of it.
#pragma once

#include <string>

namespace nimbet::crash {

// The name of a finished record is "{unix time}-{pid}.pending"; it is first written under the same
// stem with ".part" and renamed once complete.
inline constexpr const char* pending_suffix = ".pending";
inline constexpr const char* partial_suffix = ".part";

// Installs the handler once per process; later calls are ignored. `folder` must exist; `release` and
// `environment` are kept in each record. False when the handler could not be installed.
bool install_crash_handler(const std::string& folder, const std::string& release,
                           const std::string& environment);

}  // namespace nimbet::crash
