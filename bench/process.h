// Whole-process benchmarks: run a program with its output discarded and
// wait for it, the way the router's callers do.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/system.h"

extern char** environ;

namespace qnbench {

// Exit status of `prog` run with the argument vector `words` (argv[0]
// included), or -1 when it could not be started or did not exit. With
// `cpu_us`, the CPU time the child used (user and system, microseconds):
// on a busy machine it varies far less than the wall time.
inline int run(const std::string& prog, std::vector<std::string> words,
               double* cpu_us = nullptr) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  if (cpu_us != nullptr) {
    auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
    *cpu_us = us(ru.ru_utime) + us(ru.ru_stime);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// One sandbox root for a whole benchmark run, removed again at exit.
struct Sandbox {
  std::string root;
  Sandbox() {
    char tmpl[] = "/tmp/qnbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    root = tmpl;
    setenv("QUENLIT_ROOT", root.c_str(), 1);
    sys::reset_backend_for_tests();
    nvram_reset_for_tests();
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    nvram_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

}  // namespace qnbench
