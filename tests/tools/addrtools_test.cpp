// The address and mask tools through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace {

// Compared to the last newline: the usage alone ends in three, while the invalid option rows cut
// one off with substr.
const std::string kUsage =
    "ipfmt <print option> <addr> <netmask>\n"
    "ipfmt <print option> <addr/cidr>\n\n"
    "print options:\n"
    "        b  : broadcast\n"
    "        n  : network\n"
    "        c  : cidr\n"
    "        N  : netmask\n\n\n";

// The args are the complete command line, and both output streams must match in full, so an error
// text on the wrong stream fails.
struct ToolCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST(AddrTools, RealBinary) {
  qntest::Sandbox sb;
  sb.add_iface("eth0");
  sb.write("/sys/class/net/eth0/ipaddr", "10.1.2.3\n");
  sb.write("/sys/class/net/eth0/netmask", "255.255.240.0\n");
  sb.add_iface("eth9");
  // Too few ipfmt arguments print the usage with status 0, but bad values give status 1. Prefixes
  // run from 0, whose broadcast is all ones, to 32; 33 and trailing characters as in 2x are
  // refused. A surplus ipfmt argument is ignored, whereas getmask rejects one; getmask also
  // answers 0 for junk, just as for 0.0.0.0.
  const ToolCase cases[] = {
      {{"ipfmt", "main"}, 0, kUsage, ""},
      {{"ipfmt", "main", "n"}, 0, kUsage, ""},
      {{"ipfmt", "main", "n", "192.168.1.77/24"}, 0, "192.168.1.0\n", ""},
      {{"ipfmt", "main", "b", "192.168.1.77", "255.255.255.0"}, 0, "192.168.1.255\n", ""},
      {{"ipfmt", "main", "b", "10.9.8.7/0"}, 0, "255.255.255.255\n", ""},
      {{"ipfmt", "main", "N", "10.9.8.7/20"}, 0, "255.255.240.0\n", ""},
      {{"ipfmt", "main", "c", "10.9.8.7", "255.255.255.252", "ignored"}, 0, "10.9.8.7/30\n", ""},
      {{"ipfmt", "main", "n", "10.9.8.7/32"}, 0, "10.9.8.7\n", ""},
      {{"ipfmt", "main", "n", "10.9.8.7/33"}, 1, "", "invalid cidr string\n"},
      {{"ipfmt", "main", "n", "10.9.8.7"}, 1, "", "invalid cidr string\n"},
      {{"ipfmt", "main", "n", "10.9.8.7/2x"}, 1, "", "invalid cidr string\n"},
      {{"ipfmt", "main", "n", "10.9.8.300/8"}, 1, "", "invalid cidr string\n"},
      {{"ipfmt", "main", "n", "10.9.8.x", "255.0.0.0"}, 1, "", "invalid address\n"},
      {{"ipfmt", "main", "n", "10.9.8.7", "$(reboot)"}, 1, "", "invalid netmask\n"},
      {{"ipfmt", "main", "x", "10.9.8.7/8"}, 1, "", "invalid option\n" + kUsage.substr(0, kUsage.size() - 1)},
      {{"ipfmt", "main", "", "10.9.8.7/8"}, 1, "", "invalid option\n" + kUsage.substr(0, kUsage.size() - 1)},
      {{"getmask", "main", "255.255.255.0"}, 0, "24", ""},
      {{"getmask", "main", "255.255.255.255"}, 0, "32", ""},
      {{"getmask", "main", "0.0.0.0"}, 0, "0", ""},
      {{"getmask", "main", "junk"}, 0, "0", ""},
      {{"getmask", "main"}, 1, "", "getmask <netmask>\n"},
      {{"getmask", "main", "255.0.0.0", "x"}, 1, "", "getmask <netmask>\n"},
      {{"getipmask", "main", "eth0"}, 0, "10.1.2.3/20", ""},
      {{"getipmask", "main", "eth9"}, 0, "", ""},
      {{"getipmask", "main"}, 1, "", "getipmask <ifname>\n"},
  };
  for (const auto& c : cases) {
    auto r = sb.service(c.args);
    // The shortest rows have two arguments, so the third is read only when present. Rows can share
    // a label, such as ipfmt n.
    std::string what = c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : "");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

}  // namespace
