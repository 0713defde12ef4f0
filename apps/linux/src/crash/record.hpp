// Reading a crash record that the handler left behind, and turning its return addresses into
// frames with module, function, source file and line (libdw, from the files the record's memory
// map names, as long as they are still the same files).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/event.hpp"

namespace nimbet::crash {

struct CrashRecord {
  int signal = 0;
  int code = 0;
  std::uint64_t fault_address = 0;
  std::int64_t time = 0;
  std::string release;
  std::string environment;
  std::vector<std::uint64_t> frames;  // innermost first; the first is the interrupted instruction
  std::string maps;                   // the process's memory map in the form of /proc/PID/maps
};

// None when the text is not a complete record.
std::optional<CrashRecord> parse_crash_record(std::string_view text);

// One frame per address. The first address is looked up as it is; the others are return
// addresses and are looked up one byte earlier, inside the call. A mapping whose file has since
// been replaced (another inode) or removed gives its module name but no symbols.
std::vector<Frame> symbolise(const std::vector<std::uint64_t>& addresses, std::string_view maps);

}  // namespace nimbet::crash
