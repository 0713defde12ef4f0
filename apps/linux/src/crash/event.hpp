// One crash report as it is sent: an error message, or a crash with its signal and stack frames,
// with the release, environment, distribution and the device context, and its envelope form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/dsn.hpp"

namespace nimbet::crash {

struct Frame {
  std::uint64_t address = 0;
  std::string module;    // path of the mapped file; empty when unknown
  std::string function;  // demangled; empty when unknown
  std::string file;
  int line = 0;

  bool operator==(const Frame&) const = default;
};

struct Crash {
  int signal = 0;
  int code = 0;                     // si_code
  std::uint64_t fault_address = 0;  // si_addr
  std::vector<Frame> frames;        // innermost first
};

struct DeviceContext {
  std::string os_version;      // kernel release
  std::string kernel_version;  // kernel build text
  std::string arch;
};

struct Event {
  std::string event_id;        // 32 lower-case hexadecimal digits
  std::int64_t timestamp = 0;  // seconds since the Unix epoch
  std::string level = "error";
  std::string message;
  std::string release;
  std::string environment;
  std::string dist;
  DeviceContext device;
  std::optional<Crash> crash;
};

// A fresh random event id.
std::string new_event_id();

// The device context of this machine (from uname).
DeviceContext device_context();

// "SIGSEGV" and the like; "signal {n}" for others.
std::string signal_name(int signal);

// The event's JSON payload. Crash frames are written outermost first, as the protocol wants them.
std::string event_json(const Event& event);

// The envelope that carries the event: the envelope header, the item header and the payload, each
// on a line of its own.
std::string envelope(const Event& event, const Dsn& dsn, std::int64_t sent_at);

}  // namespace nimbet::crash
