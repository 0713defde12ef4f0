// The JSON and envelope forms of a crash report.
#include "crash/event.hpp"

#include <chrono>
#include <csignal>
#include <format>

#include <sys/random.h>
#include <sys/utsname.h>

#include "api/json_writer.hpp"
#include "build_config.h"

namespace nimbet::crash {

namespace {

using api::ObjectWriter;

// Writes an event as JSON and wraps it into the envelope that is posted. `envelope` builds the
// payload first, because the item header before it states its length. Nested `ObjectWriter`s build
// up the text piece by piece, and the brace blocks end each inner writer before the enclosing
// object goes on, so moving a writer out of its block changes the output. Details that are
// unknown, such as an empty release or module, are mostly left out rather than written empty.
std::string rfc3339(std::int64_t seconds) {
  return std::format("{:%FT%TZ}", std::chrono::sys_seconds(std::chrono::seconds(seconds)));
}

std::string hex(std::uint64_t v) { return std::format("0x{:x}", v); }

std::string crash_value(const Crash& c) {
  const char* what = "fatal signal";
  switch (c.signal) {
    case SIGSEGV: what = "segmentation fault"; break;
    case SIGBUS: what = "bus error"; break;
    case SIGILL: what = "illegal instruction"; break;
    case SIGFPE: what = "arithmetic exception"; break;
    case SIGABRT: return "abort";
    default: break;
  }
  // Only these two signals show the fault address, as in "segmentation fault at 0x0"; for the
  // others the text stands alone.
  if (c.signal == SIGSEGV || c.signal == SIGBUS) return std::format("{} at {}", what, hex(c.fault_address));
  return what;
}

void write_frames(std::string& out, const std::vector<Frame>& frames) {
  out += '[';
  // Frames are stored innermost first, so walking backwards gives the outermost first. The comma
  // goes in before the frame's writer exists, and no frames at all give "[]".
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (it != frames.rbegin()) out += ',';
    ObjectWriter f(out);
    f.string("instruction_addr", hex(it->address));
    if (!it->module.empty()) f.string("package", it->module);
    if (!it->function.empty()) f.string("function", it->function);
    if (!it->file.empty()) f.string("filename", it->file);
    if (it->line > 0) f.integer("lineno", it->line);
  }
  out += ']';
}

void write_exception(std::string& out, const Crash& c) {
  ObjectWriter e(out);
  // The array brackets are written by hand into the string that `key` returns; the writer of the
  // single exception must end before the closing bracket is added.
  std::string& values = e.key("values");
  values += '[';
  {
    ObjectWriter v(values);
    v.string("type", signal_name(c.signal));
    v.string("value", crash_value(c));
    {
      ObjectWriter m(v.key("mechanism"));
      m.raw_string("type", "signalhandler");
      m.boolean("handled", false);
      m.boolean("synthetic", true);
      ObjectWriter meta(m.key("meta"));
      // Locals are destroyed in reverse order, so `s` ends before `meta` and `meta` before `m`,
      // which is the order in which nested objects have to close.
      ObjectWriter s(meta.key("signal"));
      s.integer("number", c.signal);
      s.integer("code", c.code);
      s.string("name", signal_name(c.signal));
    }
    {
      ObjectWriter st(v.key("stacktrace"));
      write_frames(st.key("frames"), c.frames);
    }
  }
  values += ']';
}

}  // namespace

std::string new_event_id() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  // `getrandom` may return fewer bytes than asked for, so the loop goes on from `got`.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 becomes 4 and the low half stays random: 0xab turns into 0x4b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // a version-4 UUID
  // The top two bits of byte 8 become 10, so 0xff turns into 0xbf and 0x00 into 0x80.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string id;
  // The zero padding keeps each byte at two digits (5 gives "05"), so 16 bytes make 32 digits,
  // without dashes.
  for (unsigned char b : bytes) id += std::format("{:02x}", b);
  return id;
}

DeviceContext device_context() {
  DeviceContext d;
  struct utsname u {};
  // When `uname` fails the fields stay empty, and `event_json` then leaves them out.
  if (::uname(&u) == 0) {
    d.os_version = u.release;
    d.kernel_version = u.version;
    d.arch = u.machine;
  }
  return d;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return std::format("signal {}", signal);
  }
}

std::string event_json(const Event& event) {
  std::string out;
  {
    ObjectWriter o(out);
    o.string("event_id", event.event_id);
    o.string("timestamp", rfc3339(event.timestamp));
    o.raw_string("platform", "native");
    o.string("level", event.level);
    // A crash without a message skips this object, but an event without a crash gets it even when
    // the text is empty, so each event carries a message or an exception.
    if (!event.message.empty() || !event.crash) {
      ObjectWriter m(o.key("message"));
      m.string("formatted", event.message);
    }
    if (!event.release.empty()) o.string("release", event.release);
    if (!event.environment.empty()) o.string("environment", event.environment);
    if (!event.dist.empty()) o.string("dist", event.dist);
    {
      ObjectWriter sdk(o.key("sdk"));
      sdk.raw_string("name", "nimbet.crash");
      sdk.string("version", NIMBET_VERSION);
    }
    {
      ObjectWriter ctx(o.key("contexts"));
      {
        ObjectWriter os(ctx.key("os"));
        os.raw_string("name", "Linux");
        if (!event.device.os_version.empty()) os.string("version", event.device.os_version);
        if (!event.device.kernel_version.empty()) os.string("kernel_version", event.device.kernel_version);
      }
      if (!event.device.arch.empty()) {
        ObjectWriter dev(ctx.key("device"));
        dev.string("arch", event.device.arch);
      }
    }
    if (event.crash) write_exception(o.key("exception"), *event.crash);
  }
  return out;
}

std::string envelope(const Event& event, const Dsn& dsn, std::int64_t sent_at) {
  std::string payload = event_json(event);
  std::string out;
  {
    ObjectWriter h(out);
    h.string("event_id", event.event_id);
    h.string("dsn", dsn.text);
    h.string("sent_at", rfc3339(sent_at));
  }
  out += '\n';
  {
    ObjectWriter item(out);
    item.raw_string("type", "event");
    // Counts the bytes of the payload alone; the newline added after it is not included. Any
    // change to the payload has to happen before this point, or the stated length no longer
    // matches.
    item.integer("length", static_cast<std::int64_t>(payload.size()));
    item.raw_string("content_type", "application/json");
  }
  out += '\n';
  out += payload;
  out += '\n';
  return out;
}

}  // namespace nimbet::crash
