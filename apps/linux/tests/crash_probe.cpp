// A stand-in for the program in the crash tests: one run of it is one start of the program with
// crash reports on. Usage: crash-probe DIST MODE [ARGS]
//   report CONTEXT ERROR   sends one error report, then ends normally (the guard flushes)
//   crash segv|abort       crashes on purpose
//   start                  starts and ends (uploads what earlier runs recorded)
//   hang                   sends one report, waits for a line on standard input, then queues many
//                          more and prints "longest-call-ms N" and "release-ms N"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/prctl.h>

#include "crash/crash_reports.hpp"

namespace {

int* volatile target = nullptr;

[[gnu::noinline]] void crash_on_purpose(bool abort) {
  if (abort) std::abort();
  *target = 42;
  asm volatile("");
}

[[gnu::noinline]] void crash_from_caller(bool abort) {
  crash_on_purpose(abort);
  asm volatile("");  // keeps this frame: the call above is not a tail call
}

long long ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[2];
  nimbet::CrashGuard guard = nimbet::init_crash_reports(argv[1]);
  if (mode == "report" && argc == 5) {
    nimbet::report_error(argv[3], argv[4]);
    return 0;
  }
  if (mode == "crash" && argc == 4) {
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file of a crash made on purpose
    crash_from_caller(std::strcmp(argv[3], "abort") == 0);
    return 3;
  }
  if (mode == "start") return 0;
  if (mode == "hang") {
    nimbet::report_error("hang", "first");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 4;
    long long longest = 0;
    for (int i = 0; i < 200; ++i) {
      auto t = std::chrono::steady_clock::now();
      nimbet::report_error("hang", std::to_string(i));
      longest = std::max(longest, ms_since(t));
    }
    std::printf("longest-call-ms %lld\n", longest);
    auto t = std::chrono::steady_clock::now();
    guard.release();
    std::printf("release-ms %lld\n", ms_since(t));
    std::fflush(stdout);
    return 0;
  }
  return 2;
}
