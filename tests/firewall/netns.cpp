#include "tests/firewall/netns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fwtest {

int host(const std::string& line, std::string* out) {
  std::string full = line + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
  int st = ::pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

// Matches and targets of the router's kernel that a stock kernel and
// iptables lack.
constexpr const char* kRouterOnly[] = {
    "-j TRIGGER", "-m webstr",   "-m layer7", "-m ipp2p", "-j IMQ", "--mac-destination",
};

}  // namespace

Netns::Netns() {
  if (::geteuid() != 0) {
    skip_ = "loading rule files needs root (a private network namespace)";
    return;
  }
  if (host("command -v ip && command -v iptables-restore && command -v iptables-save",
               nullptr) != 0) {
    skip_ = "ip or iptables-restore is not installed";
    return;
  }
  name_ = "qnfw" + std::to_string(::getpid()) + "_" + std::to_string(std::rand() % 100000);
  std::string out;
  if (host("ip netns add " + name_, &out) != 0) {
    skip_ = "cannot create a network namespace: " + out;
    name_.clear();
    return;
  }
  // Traffic to the router's own addresses needs the loopback device.
  host("ip netns exec " + name_ + " ip link set lo up", nullptr);
}

Netns::~Netns() {
  if (!name_.empty()) host("ip netns del " + name_, nullptr);
}

int Netns::exec(const std::string& line, std::string* out) const {
  return host("ip netns exec " + name_ + " sh -c '" + line + "'", out);
}

int Netns::restore(const std::string& rules, std::string* err) const {
  char path[] = "/tmp/qnfw_rulesXXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::close(fd);
  {
    std::ofstream f(path);
    f << rules;
  }
  int st = host("ip netns exec " + name_ + " iptables-restore " + path, err);
  ::unlink(path);
  return st;
}

std::string Netns::save(const std::string& table) const {
  std::string out;
  host("ip netns exec " + name_ + " iptables-save -t " + table, &out);
  std::istringstream in(out);
  std::string kept;
  for (std::string l; std::getline(in, l);)
    if (l.rfind('#', 0) != 0) kept += l + "\n";
  return kept;
}

std::string without_router_extensions(const std::string& rules) {
  std::istringstream in(rules);
  std::string kept;
  for (std::string l; std::getline(in, l);) {
    bool drop = false;
    for (const char* x : kRouterOnly) drop = drop || l.find(x) != std::string::npos;
    if (!drop) kept += l + "\n";
  }
  return kept;
}

}  // namespace fwtest
