// The midnight watch on a CLOCK_REALTIME timer descriptor with cancel-on-set.
#include "ui/window/clock_watch.hpp"

#include <glib-unix.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace nimbet::ui {
namespace {

constexpr std::int64_t kNanos = 1'000'000'000;

bool later(TimePoint a, TimePoint b) { return a > b; }

TimePoint real_now() {
  // The same clock as the timer descriptor, so its values can be compared with targets and added
  // to remaining times.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimePoint{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace

ClockWatch::ClockWatch(Fired fired) : fired_(std::move(fired)) {}

ClockWatch::~ClockWatch() {
  // The source goes first: the main loop must not poll a closed descriptor, nor call `readable`
  // with a destroyed object.
  if (source_) g_source_remove(source_);
  if (fd_ >= 0) close(fd_);
}

void ClockWatch::arm(TimePoint target, TimePoint now) {
  // The target is at least one second after `now`, so re-arming for a moment already due cannot
  // fire in a tight loop. With now = 100.0 s and target = 100.5 s, the timer is set for 101.0 s.
  const TimePoint floor{now.seconds + 1, now.nanoseconds};
  if (later(floor, target)) target = floor;
  if (fd_ < 0) {
    const int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
      g_warning("no clock watch (%s); dates refresh on focus", std::strerror(errno));
      return;
    }
    fd_ = fd;
    // Descriptor and source are made on the first arming and reused. The source holds a raw
    // `this`, so the object must stay at its address.
    source_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd_, G_IO_IN, readable, this, nullptr);
  }
  if (target.seconds < 0 || !later(target, real_now())) {
    g_debug("rollover is behind the system clock");
    return;
  }
  // The interval stays zero, so the timer expires once and needs another `arm` for the next
  // moment.
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(target.seconds);
  spec.it_value.tv_nsec = static_cast<long>(target.nanoseconds);
  if (timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0) {
    g_warning("clock watch not armed (%s)", std::strerror(errno));
  }
}

std::optional<TimePoint> ClockWatch::armed_for() const {
  if (fd_ < 0) return std::nullopt;
  itimerspec spec{};
  if (timerfd_gettime(fd_, &spec) != 0) return std::nullopt;
  if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) return std::nullopt;
  // timerfd_gettime reports the time left even for an absolute timer, so the current time is added
  // back.
  const TimePoint now = real_now();
  std::int64_t nanos = now.nanoseconds + spec.it_value.tv_nsec;
  // Carries whole seconds out of the nanoseconds: 0.7 s now plus 0.6 s left gives 1,300,000,000,
  // which is one more second and 300,000,000 ns.
  std::int64_t seconds = now.seconds + spec.it_value.tv_sec + nanos / kNanos;
  return TimePoint{seconds, static_cast<std::uint32_t>(nanos % kNanos)};
}

gboolean ClockWatch::readable(int fd, GIOCondition, gpointer data) {
  auto* self = static_cast<ClockWatch*>(data);
  std::uint64_t expirations = 0;
  // The read also clears the descriptor's readiness; without it the loop would call this again and
  // again.
  const ssize_t n = read(fd, &expirations, sizeof expirations);
  // A read means the moment was reached; ECANCELED that the real-time clock was set.
  if ((n == static_cast<ssize_t>(sizeof expirations) || (n < 0 && errno == ECANCELED)) && self->fired_) {
    // Calls a copy, so the function object survives even if the callback destroys this watch.
    auto fired = self->fired_;
    fired();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace nimbet::ui
