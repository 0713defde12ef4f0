// The signal handler and its async-signal-safe record writer. Everything the handler needs is made
// ready at install time: the folder path, the fixed record lines, the alternate stack, and the
// unwinder (loaded by one call to `backtrace` so that the handler's call allocates nothing).
#include "crash/handler.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace nimbet::crash {

namespace {

constexpr int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int signal_count = sizeof signals / sizeof signals[0];
constexpr std::size_t max_frames = 128;
constexpr std::size_t alt_stack_size = 256 * 1024;

struct State {
  char folder[1024] = {};
  char fixed[1024] = {};  // "release ...\nenvironment ...\n"
  struct sigaction previous[signal_count] = {};
  void* frames[max_frames] = {};
  char path[1200] = {};
  char final_path[1200] = {};
  char buffer[4096] = {};
};

State state;
std::atomic<bool> installed{false};
std::atomic<bool> handling{false};
std::atomic<bool> written{false};

// A small writer over a file descriptor: no allocation, no locale, no stdio.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  void text(const char* s) { bytes(s, std::strlen(s)); }
  void bytes(const char* s, std::size_t n) {
    while (n > 0 && fd_ >= 0) {
      ssize_t w = ::write(fd_, s, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      s += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  void decimal(std::int64_t v) {
    char digits[24];
    int i = sizeof digits;
    bool negative = v < 0;
    std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    do {
      digits[--i] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (negative) digits[--i] = '-';
    bytes(digits + i, sizeof digits - static_cast<std::size_t>(i));
  }
  void hex(std::uint64_t v) {
    char digits[18];
    int i = sizeof digits;
    do {
      digits[--i] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    digits[--i] = 'x';
    digits[--i] = '0';
    bytes(digits + i, sizeof digits - static_cast<std::size_t>(i));
  }

 private:
  int fd_;
};

// Appends to a fixed buffer; used to form the file names inside the handler.
void append(char* dst, std::size_t cap, const char* s) {
  std::size_t len = std::strlen(dst);
  std::size_t n = std::strlen(s);
  if (len + n >= cap) n = cap - 1 - len;
  std::memcpy(dst + len, s, n);
  dst[len + n] = '\0';
}

void append_decimal(char* dst, std::size_t cap, std::uint64_t v) {
  char digits[24];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  append(dst, cap, digits + i);
}

std::uintptr_t program_counter(void* context) {
  if (!context) return 0;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void restore_previous() {
  for (int i = 0; i < signal_count; ++i) ::sigaction(signals[i], &state.previous[i], nullptr);
}

void write_record(int sig, siginfo_t* info, void* context) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  state.path[0] = '\0';
  append(state.path, sizeof state.path, state.folder);
  append(state.path, sizeof state.path, "/");
  append_decimal(state.path, sizeof state.path, static_cast<std::uint64_t>(now.tv_sec));
  append(state.path, sizeof state.path, "-");
  append_decimal(state.path, sizeof state.path, static_cast<std::uint64_t>(::getpid()));
  std::memcpy(state.final_path, state.path, sizeof state.path);
  append(state.path, sizeof state.path, partial_suffix);
  append(state.final_path, sizeof state.final_path, pending_suffix);

  int fd = ::open(state.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  Out out(fd);
  out.text("nimbet crash record 1\nsignal ");
  out.decimal(sig);
  out.text("\ncode ");
  out.decimal(info ? info->si_code : 0);
  out.text("\naddress ");
  out.hex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
  out.text("\ntime ");
  out.decimal(now.tv_sec);
  out.text("\n");
  out.text(state.fixed);

  // The unwinder walks from here through the signal frame; the frames above the interrupted
  // instruction are this handler's own and are left out.
  int n = ::backtrace(state.frames, static_cast<int>(max_frames));
  std::uintptr_t pc = program_counter(context);
  int first = 0;
  if (pc != 0) {
    first = n;
    for (int i = 0; i < n; ++i) {
      if (reinterpret_cast<std::uintptr_t>(state.frames[i]) == pc) {
        first = i;
        break;
      }
    }
    if (first == n) {  // not found: the interrupted instruction, then everything the unwinder gave
      out.text("frame ");
      out.hex(pc);
      out.text("\n");
      first = 0;
    }
  }
  for (int i = first; i < n; ++i) {
    out.text("frame ");
    out.hex(reinterpret_cast<std::uintptr_t>(state.frames[i]));
    out.text("\n");
  }

  out.text("maps\n");
  int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    for (;;) {
      ssize_t r = ::read(maps, state.buffer, sizeof state.buffer);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      out.bytes(state.buffer, static_cast<std::size_t>(r));
    }
    ::close(maps);
  }
  out.text("end\n");
  ::close(fd);
  ::rename(state.path, state.final_path);
}

void on_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  if (!handling.exchange(true)) {
    write_record(sig, info, context);
    written = true;
  } else {
    // Another thread crashed first and is writing its record: give it up to 2 s before this
    // thread's signal ends the process. (A fault of the writing thread itself cannot come back
    // here: the crash signals are blocked while the handler runs, so the kernel ends the process.)
    for (int i = 0; i < 200 && !written; ++i) {
      struct timespec pause {0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  // Hand the signal to whoever handled it before (the default action in the usual case): for a
  // fault the instruction runs again and faults once more, a raised signal is delivered on return.
  restore_previous();
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
  errno = saved_errno;
}

bool copy_text(char* dst, std::size_t cap, const std::string& s) {
  if (s.size() >= cap) return false;
  std::memcpy(dst, s.data(), s.size());
  dst[s.size()] = '\0';
  return true;
}

std::string one_line(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

bool install_crash_handler(const std::string& folder, const std::string& release,
                           const std::string& environment) {
  if (installed.exchange(true)) return true;
  std::string fixed = "release " + one_line(release) + "\nenvironment " + one_line(environment) + "\n";
  if (!copy_text(state.folder, sizeof state.folder, folder) ||
      !copy_text(state.fixed, sizeof state.fixed, fixed)) {
    installed = false;
    return false;
  }
  // Loads the unwinder now, so the handler's own call needs no allocation and no loading.
  ::backtrace(state.frames, static_cast<int>(max_frames));

  void* stack = ::mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack != MAP_FAILED) {
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = alt_stack_size;
    ::sigaltstack(&ss, nullptr);
  }

  struct sigaction sa {};
  sa.sa_sigaction = &on_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : signals) sigaddset(&sa.sa_mask, sig);
  for (int i = 0; i < signal_count; ++i) ::sigaction(signals[i], &sa, &state.previous[i]);
  return true;
}

}  // namespace nimbet::crash

