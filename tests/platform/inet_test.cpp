// Address operations the tools and the firewall rely on to tell an address
// or a number from anything else a setting may hold.
#include "platform/inet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

TEST(Inet, ValidityChecks) {
  struct {
    const char* text;
    bool ip;
    bool range_1_254;
    int prefix;
  } const cases[] = {
      {"192.168.1.1", true, false, 2},  {"255.255.255.0", true, false, 24},
      {"255.255.255.128", true, false, 25}, {"255.0.255.0", true, false, 8},
      {"0.0.0.0", true, false, 0},       {"1.2.3", false, false, 0},
      {"1.2.3.4.5", false, false, 0},   {"1.2.3.256", false, false, 0},
      {"1.2.3.0004", false, false, 0},  {"1.2.3.4 ", false, false, 0},
      {"1.2..4", false, false, 0},      {"1.2.3.4\n-A", false, false, 0},
      {"", false, false, 0},            {"25", false, true, 0},
      {"254", false, true, 0},          {"255", false, false, 0},
      {"0", false, false, 0},           {"-5", false, false, 0},
      {"99999999999999", false, false, 0}, {"12;", false, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sv_valid_ipaddr(c.text), c.ip) << c.text;
    EXPECT_EQ(sv_valid_range(c.text, 1, 254), c.range_1_254) << c.text;
    EXPECT_EQ(getmask(c.text), c.prefix) << c.text;
  }
}

TEST(Inet, OctetsAndCompletion) {
  EXPECT_EQ(get_single_ip("192.168.1.77", 0), 192);
  EXPECT_EQ(get_single_ip("192.168.1.77", 3), 77);
  EXPECT_EQ(get_single_ip("192.168.1.77", 4), 0);
  EXPECT_EQ(get_single_ip("192.168.1", 2), 0);
  // The whole address as one number for range arithmetic; "010" is ten.
  EXPECT_EQ(inet_quad_value("192.168.1.77"), 0xC0A8014DU);
  EXPECT_EQ(inet_quad_value("010.0.0.255"), 0x0A0000FFU);
  EXPECT_EQ(inet_quad_value("255.255.255.255"), 0xFFFFFFFFU);
  for (const char* bad : {"", "192.168.1", "1.2.3.256", "a.b.c.d"})
    EXPECT_EQ(inet_quad_value(bad), 0U) << bad;

  struct {
    const char* from;
    const char* to;
    const char* want;
  } const cases[] = {
      {"192.168.1.5", "20", "192.168.1.20"},
      {"192.168.1.5", "2.20", "192.168.2.20"},
      {"192.168.1.5", "10.0.0.9", "10.0.0.9"},
      {"0.0.0.0", "0", "0.0.0.0"},
      {"192.168.1.5", "256", ""},
      {"192.168.1.5", "1.2.3.4.5", ""},
      {"192.168.1.5", "", ""},
      {"192.168.1.5", "20;reboot", ""},
      {"192.168.1", "20", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(get_complete_ip(c.from, c.to), c.want) << c.from << " " << c.to;
}

// The network of a delegated prefix (host bits cleared) and the router's
// own address in it (the last group 1), both compressed as the kernel and
// the daemons print them.
TEST(Inet, Ipv6HostOfPrefix) {
  using namespace std::string_literals;
  struct {
    std::string addr;
    int bits;
    uint32_t host;
    const char* want;
  } const cases[] = {
      {"2001:db8:1:2:3:4:5:6", 64, 0, "2001:db8:1:2::"},
      {"2001:db8:1:2:3:4:5:6", 60, 0, "2001:db8:1::"},
      {"2001:db8:1:2:3:4:5:6", 128, 0, "2001:db8:1:2:3:4:5:6"},
      {"2001:db8::", 112, 1, "2001:db8::1"},
      {"2001:db8::ff:ab", 112, 1, "2001:db8::ff:1"},
      {"2001:db8::", 0, 0, "::"},
      {"192.168.1.1", 64, 0, ""},
      {"2001:db8::1/64", 64, 0, ""},
      {"2001:db8::\0ff"s, 64, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(inet6_host(c.addr, c.bits, c.host), c.want) << c.addr;
  // The four numbers of an address, for arithmetic on its octets.
  EXPECT_EQ(inet_octets("192.168.010.1"), (std::array<int, 4>{192, 168, 10, 1}));
  for (const char* bad : {"", "192.168.1", "1.2.3.256", "0192.168.1.1", "-0.1.2.3"})
    EXPECT_FALSE(inet_octets(bad)) << bad;
}

}  // namespace
