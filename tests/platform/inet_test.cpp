// Address operations the tools and the firewall rely on to tell an address
// or a number from anything else a setting may hold.
#include <gtest/gtest.h>

#include "platform/inet.h"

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

}  // namespace
