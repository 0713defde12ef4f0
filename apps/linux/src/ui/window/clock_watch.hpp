// The midnight watch: one timer descriptor on the real-time clock, armed for an absolute moment and
// cancelled by the kernel when the clock is set, read through a main-loop source. It reports the
// moment reached and the clock being set alike; the owner then recomputes its day and arms again.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>

#include "store/records.hpp"

namespace nimbet::ui {

class ClockWatch {
 public:
  using Fired = std::function<void()>;

  // `fired` runs on the default main context each time the target was reached or the clock was set.
  explicit ClockWatch(Fired fired);
  ~ClockWatch();
  ClockWatch(const ClockWatch&) = delete;
  ClockWatch& operator=(const ClockWatch&) = delete;

  // Arms the one descriptor (created on first use) for `target`, but never earlier than `now` + 1 s;
  // a target not in the future of the real-time clock leaves the timer as it is.
  void arm(TimePoint target, TimePoint now);

  // The descriptor, -1 until the first `arm` made one.
  int descriptor() const { return fd_; }
  // The moment the timer is armed for, read back from the kernel; none when it is not armed.
  std::optional<TimePoint> armed_for() const;

 private:
  static gboolean readable(int fd, GIOCondition condition, gpointer data);

  Fired fired_;
  int fd_ = -1;
  guint source_ = 0;
};

}  // namespace nimbet::ui
