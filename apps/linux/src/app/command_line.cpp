// The program's own command-line arguments.
#include "app/command_line.hpp"

#include <algorithm>

namespace nimbet::command_line {

// Copies the process arguments into strings and tells by whole-string comparison which flags were
// given, which activation they choose and what is left without them.
std::vector<std::string> collect_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Ends at a null entry even before `argc` is reached, since a string cannot be built from null.
  for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  return args;
}

bool has(const std::vector<std::string>& args, std::string_view arg) {
  return std::ranges::find(args, arg) != args.end();
}

// Edits its own copy: "nimbet", "--hidden", "x" comes back as "nimbet", "x".
std::vector<std::string> strip_own_flags(std::vector<std::string> args) {
  std::erase_if(args, [](const std::string& a) { return a == kHidden || a == kProbeNotification; });
  return args;
}

ActivationMode activation_mode(const std::vector<std::string>& args) {
  if (has(args, kProbeNotification)) return ActivationMode::Probe;
  if (has(args, kHidden)) return ActivationMode::Hidden;
  return ActivationMode::Plain;
}

}  // namespace nimbet::command_line
