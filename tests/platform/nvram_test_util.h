// Helpers shared by the settings-store tests: running many `nvram`
// processes at once, and forked children that use the store API.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

extern char** environ;

namespace nvtest {

// Starts `nvram args...` in the sandbox without waiting; standard input
// from `in_path` (or /dev/null), output and errors to /dev/null.
inline pid_t spawn_nvram(const qntest::Sandbox& sb, const std::vector<std::string>& args,
                         const std::string& in_path = "/dev/null") {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 13) != "QUENLIT_ROOT=") envs.emplace_back(*e);
  envs.push_back("QUENLIT_ROOT=" + sb.root());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{"nvram"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = std::string(QN_BUILD_DIR) + "/nvram";
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Exit status of the child, or 128+signal.
inline int wait_status(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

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
