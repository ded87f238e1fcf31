// Loading rule files for real: a private network namespace per object, in
// which iptables-restore and iptables-save run against the kernel without
// touching the host's rules. Needs root and the ip and iptables tools;
// tests skip (GTEST_SKIP with skip_reason()) otherwise.
#pragma once

#include <string>

namespace fwtest {

class Netns {
 public:
  Netns();
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  // Empty when the namespace is usable.
  const std::string& skip_reason() const { return skip_; }
  // Its name under /var/run/netns ("" when it could not be made).
  const std::string& name() const { return name_; }
  // Runs a shell command line inside the namespace; exit status, output
  // (standard output and error together) in *out when given.
  int exec(const std::string& line, std::string* out = nullptr) const;
  // iptables-restore of the text; exit status, its complaints in *err.
  int restore(const std::string& rules, std::string* err = nullptr) const;
  // iptables-save of one table, without the comment lines.
  std::string save(const std::string& table) const;

 private:
  std::string name_;
  std::string skip_;
};

// Runs a shell command line on the host; exit status, output (standard
// output and error together) in *out when given.
int host(const std::string& line, std::string* out = nullptr);

// The rule file without the lines that need kernel extensions this kernel
// does not have (the router's own match and target modules). This list is
// the one place that names them.
std::string without_router_extensions(const std::string& rules);

}  // namespace fwtest
