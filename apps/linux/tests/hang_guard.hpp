// Ends the test program with a message when a step that must return at once (reading a FIFO or an
// endless device in place of a file) does not, so that a regression fails instead of hanging or
// filling the memory.
#pragma once

#include <signal.h>
#include <unistd.h>


namespace nimbet::testing {

class HangGuard {
 public:
  // `seconds` is far beyond what the guarded step needs; it only bounds a regression.
  explicit HangGuard(unsigned seconds = 3) {
    struct sigaction action {};
    action.sa_handler = [](int) {
      static constexpr char message[] = "a step that must not block did not return: the test is stopped\n";
      (void)!write(STDERR_FILENO, message, sizeof message - 1);
      _exit(99);
    };
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous_);
    alarm(seconds);
  }
  ~HangGuard() {
    alarm(0);
    sigaction(SIGALRM, &previous_, nullptr);
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace nimbet::testing
