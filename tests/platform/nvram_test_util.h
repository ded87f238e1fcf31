// Helpers shared by the settings-store tests: forked children that use the
// store API, started together. Many `nvram` processes at once are started
// with qntest::Sandbox::start and collected with qntest::Sandbox::wait.
#pragma once

#include <unistd.h>

#include <cstdlib>

#include "tests/common/sandbox.h"

namespace nvtest {

// Forks a child that runs `body` (its result is the exit status) and ends
// with _exit, so nothing of the test framework runs twice. The child opens
// its own handle on the store on first use.
template <typename F>
pid_t fork_child(F&& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// A gate that holds children until open() so they start at the same time.
class Gate {
 public:
  Gate() {
    if (::pipe(fd_) != 0) std::abort();
  }
  ~Gate() {
    for (int f : fd_)
      if (f >= 0) ::close(f);
  }
  // In the child: blocks until the parent opens the gate.
  void wait() {
    ::close(fd_[1]);
    fd_[1] = -1;
    char c;
    while (::read(fd_[0], &c, 1) < 0) {
    }
  }
  void open() {
    ::close(fd_[1]);
    fd_[1] = -1;
  }

 private:
  int fd_[2] = {-1, -1};
};

}  // namespace nvtest
