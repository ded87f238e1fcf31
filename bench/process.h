// Whole-process benchmarks: run a program with its output discarded and
// wait for it, the way the router's callers do.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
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

// Wall and CPU time of one run of a program, microseconds.
struct Cost {
  double wall_us = 0;
  double cpu_us = 0;
};

inline Cost timed_run(const std::string& prog, const std::vector<std::string>& words) {
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  Cost c;
  run(prog, words, &c.cpu_us);
  clock_gettime(CLOCK_MONOTONIC, &b);
  c.wall_us = static_cast<double>(b.tv_sec - a.tv_sec) * 1e6 +
              static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e3;
  return c;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A figure against its anchor in the same run: the two run in turn,
// `pairs` times, so that a change of load falls on both alike; the ratio
// is of the medians. `before` runs ahead of each run of the subject (not
// timed).
struct Ratio {
  double subject_wall = 0, anchor_wall = 0, subject_cpu = 0, anchor_cpu = 0;
  double wall() const { return anchor_wall > 0 ? subject_wall / anchor_wall : 0; }
  double cpu() const { return anchor_cpu > 0 ? subject_cpu / anchor_cpu : 0; }
};

inline Ratio paired(const std::string& anchor, const std::vector<std::string>& anchor_words,
                    const std::string& subject, const std::vector<std::string>& subject_words,
                    int pairs, void (*before)() = nullptr) {
  std::vector<double> aw, ac, sw, sc;
  for (int i = 0; i < pairs; ++i) {
    Cost a = timed_run(anchor, anchor_words);
    if (before != nullptr) before();
    Cost s = timed_run(subject, subject_words);
    aw.push_back(a.wall_us);
    ac.push_back(a.cpu_us);
    sw.push_back(s.wall_us);
    sc.push_back(s.cpu_us);
  }
  return {median(sw), median(aw), median(sc), median(ac)};
}

// The figure's line: "<what>: <us> us against <anchor> <us> us: <r>x
// (wall), <r>x (CPU)".
inline void print_ratio(const char* what, const char* anchor, const Ratio& r, int pairs) {
  std::printf("%-44s %7.0f us against %s %6.0f us: %.2fx wall, %.2fx CPU (medians of %d pairs)\n",
              what, r.subject_wall, anchor, r.anchor_wall, r.wall(), r.cpu(), pairs);
}

// Keeps this process and the children it starts on the processor it runs
// on now, so a figure and its anchor share one core.
inline void pin_to_this_cpu() {
  int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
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
