// Captures what the program logs in the domain "nimbet" while a `LogCapture` lives; warnings are
// not fatal meanwhile. Everything else goes to the default writer.
#pragma once

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

namespace nimbet::testing {

struct LogRecord {
  GLogLevelFlags level;
  std::string message;
};

// Only one capture can be active at a time: the constructor overwrites the shared pointer and the
// destructor sets it to null instead of putting an earlier one back, so captures must not nest.
class LogCapture {
 public:
  LogCapture() {
    static std::once_flag installed;
    // GLib lets a program set the writer function only once, so the first capture installs it for
    // good and `write` decides per message whether a capture is alive.
    std::call_once(installed, [] { g_log_set_writer_func(write, nullptr, nullptr); });
    std::lock_guard lock(mutex());
    active() = this;
    // The fatal mask narrows to GLib's always-fatal levels; the call returns the earlier mask,
    // which the destructor restores.
    old_fatal_ = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  }
  ~LogCapture() {
    std::lock_guard lock(mutex());
    active() = nullptr;
    g_log_set_always_fatal(old_fatal_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy made under the lock, so a caller can walk it while other threads go on logging.
  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex());
    return records_;
  }
  // The messages logged at warning level.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      // A bit test, because the level may carry flags beside the level itself.
      if (r.level & G_LOG_LEVEL_WARNING) out.push_back(r.message);
    }
    return out;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static LogCapture*& active() {
    static LogCapture* a = nullptr;
    return a;
  }
  static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    std::string domain, message;
    for (gsize i = 0; i < n; ++i) {
      std::string key = fields[i].key;
      auto value = [&] {
        // A negative length marks a NUL-terminated string in GLib; otherwise exactly `length`
        // bytes are read, with no terminator expected.
        return fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                    : std::string(static_cast<const char*>(fields[i].value),
                                                  static_cast<std::size_t>(fields[i].length));
      };
      if (key == "GLIB_DOMAIN") domain = value();
      if (key == "MESSAGE") message = value();
    }
    {
      // The lock ends with this block, so the default writer below runs without it.
      std::lock_guard lock(mutex());
      if (active() && domain == "nimbet") {
        active()->records_.push_back({level, message});
        return G_LOG_WRITER_HANDLED;
      }
    }
    return g_log_writer_default(level, fields, n, nullptr);
  }

  std::vector<LogRecord> records_;
  GLogLevelFlags old_fatal_{};
};

}  // namespace nimbet::testing
