// The program's own command-line arguments: exact, whole arguments anywhere on the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbet::command_line {

inline constexpr std::string_view kVersion = "--version";
inline constexpr std::string_view kProbeLocale = "--probe-locale";
inline constexpr std::string_view kHidden = "--hidden";
inline constexpr std::string_view kProbeNotification = "--probe-notification";

// What an activation does, fixed once per process.
enum class ActivationMode {
  Probe,   // "--probe-notification" (wins over "--hidden"): the notification probe
  Hidden,  // "--hidden": the window is built but not presented
  Plain,   // the window is built and presented
};

// The arguments as given, program path first.
std::vector<std::string> collect_args(int argc, const char* const* argv);
// Whether `arg` is one of the arguments, exactly and whole (the program path included).
bool has(const std::vector<std::string>& args, std::string_view arg);
// The arguments without every "--hidden" and "--probe-notification", the rest in order.
std::vector<std::string> strip_own_flags(std::vector<std::string> args);
ActivationMode activation_mode(const std::vector<std::string>& args);

}  // namespace nimbet::command_line
