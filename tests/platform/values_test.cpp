// The one set of checks for values placed into generated text, and the one
// builder of generated files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/conffile.h"
#include "platform/system.h"
#include "platform/values.h"
#include "tests/common/sandbox.h"

namespace {

TEST(Values, Checks) {
  struct {
    val::Check check;
    const char* text;
    bool ok;
  } const cases[] = {
      {val::ifname, "eth0.1", true},        {val::ifname, "br0:0", false},
      {val::ifname, "", false},              {val::ifname, "..", false},
      {val::ifname, "abcdefghijklmnop", false}, {val::ifname, "wlan0 x", false},
      {val::netmask, "255.255.255.0", true}, {val::netmask, "255.0.255.0", false},
      {val::netmask, "0.0.0.0", true},       {val::netmask, "255.255.255.255", true},
      {val::ipv4_net, "10.0.0.0/8", true},   {val::ipv4_net, "10.0.0.0/33", false},
      {val::ipv6, "2001:db8::1", true},      {val::ipv6, "2001:db8::1\n", false},
      {val::ipv6, "1.2.3.4", false},         {val::ipv6_prefix, "2001:db8::/48", true},
      {val::ipv6_prefix, "2001:db8::/129", false}, {val::mac, "00:11:22:AA:bb:cc", true},
      {val::mac, "00:11:22:aa:bb:c*", false}, {val::mac_wild, "00:11:22:aa:bb:c*", true},
      {val::port, "65535", true},            {val::port, "65536", false},
      {val::port_range, "10:20", true},      {val::port_range, "20:10", false},
      {val::port_range, "10-20", false},     {val::domain, "example.org", true},
      {val::domain, "-x.org", false},        {val::hostname, "router", true},
      {val::single_line, "a b", true},       {val::single_line, "a\nb", false},
      {val::word, "a b", false},             {val::word, "", false},
      {val::hex, "00aAfF", true},      {val::hex, "abc", false},
      {val::hex, "0g", false},         {val::hex, "", false},
      {val::path_component, "home.example.org", true}, {val::path_component, "..", false},
      {val::path_component, "../x", false},  {val::path_component, "a\nb", false},
      // The kernel takes what a text would not; never a path, an alias, a
      // blank (its own blanks include 0xa0) or a control character.
      {val::kernel_ifname, "wg#1\"x", true},  {val::kernel_ifname, "eth0.1", true},
      {val::kernel_ifname, "br0:0", false},    {val::kernel_ifname, "a/b", false},
      {val::kernel_ifname, "..", false},       {val::kernel_ifname, "a b", false},
      {val::kernel_ifname, "a\xa0" "b", false}, {val::kernel_ifname, "a\x01", false},
      {val::kernel_ifname, "abcdefghijklmnop", false}, {val::ifname, "wg#1", false},
      {val::ip_address, "192.0.2.1", true},    {val::ip_address, "2001:db8::53", true},
      {val::ip_address, "zz:1", false},        {val::ip_address, "192.0.2.1 x", false},
      // What iptables reads otherwise: a leading '-' is an option, '+' a
      // name the kernel takes, a leading zero an octal number.
      {val::ifname, "-j", false},            {val::ifname, "ppp+", true},
      {val::port, "010", false},             {val::port, "0", true},
      {val::port_range, "080:90", false},    {val::port_range, "0:65535", true},
      {val::ipv4, "192.168.1.010", false},   {val::ipv4, "10.0.0.0", true},
      {val::ipv4_net, "010.0.0.0/8", false},
      // Names the daemons take for a number or an address: the DNS server
      // reads hex digits and dots as an address, digits as an option
      // number; the advertisement daemon digits and dots as a number.
      {val::ifname, "0", false},             {val::ifname, "6", false},
      {val::ifname, "1.2.3", false},         {val::ifname, "999.1.1.1", false},
      {val::ifname, "1e3", false},           {val::ifname, "cafe.1", false},
      {val::ifname, "0x1f", false},          {val::ifname, "0X1F", false},
      {val::ifname, "3g-wan", true},         {val::ifname, "1-2", true},
      {val::ifname, "0x1g", true},           {val::ifname, "cafex", true},
      {val::ifname, "ixp1", true},           {val::ifname, "eth0", true},
      // 802.1Q: 4095 is reserved; the device is named after the number.
      {val::vlan_id, "0", true},             {val::vlan_id, "4094", true},
      {val::vlan_id, "4095", false},         {val::vlan_id, "007", false},
      {val::vlan_id, "-1", false},           {val::vlan_id, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << c.text;
  EXPECT_EQ(val::number("99999999999999999999", 0, 10), std::nullopt);
  EXPECT_EQ(val::number("-5", -10, 10), -5);
  EXPECT_EQ(val::number("-5", 0, 10), std::nullopt);
  EXPECT_EQ(val::escaped("a\nb\x01"), "a\\nb\\x01");
  EXPECT_TRUE(val::port_pair("1", "1"));
  EXPECT_FALSE(val::port_pair("2", "1"));
  EXPECT_FALSE(val::port_pair("1:2", "3"));
}

// A setting read through a kind: taken as it is, empty silently, or refused
// in the kind's wording, once however often it is read; a list word by
// word; a value of the daemon's environment under its own name. A
// fallback stands for an empty or refused value; a required value is
// refused empty too; a number may have a wording of its own.
TEST(Values, SettingsReadThroughKinds) {
  qntest::Sandbox sb;
  qntest::InProcess in(sb);
  sb.set_all({{"k_ip", "192.168.1.300"},
              {"k_mask", "255.255.255.0"},
              {"k_mtu", "1492"},
              {"k_big", "65536"},
              {"k_line", "a longer line"},
              {"k_ports", "80  8080 x;y 443"}});
  EXPECT_EQ(val::setting("t", "k_ip", val::kIpv4), "");
  EXPECT_EQ(val::setting("t", "k_ip", val::kIpv4), "");
  EXPECT_EQ(val::setting("t", "k_mask", val::kNetmask), "255.255.255.0");
  EXPECT_EQ(val::setting("t", "k_unset", val::kIfname), "");
  EXPECT_EQ(val::setting("t", "k_mtu", val::kUint16), "1492");
  EXPECT_EQ(val::setting("t", "k_big", val::kUint16), "");
  EXPECT_EQ(val::setting("t", "k_line", val::kLine, 6), "");
  EXPECT_EQ(val::setting_words("t", "k_ports", val::kPort), "80 8080 443");
  EXPECT_EQ(val::checked("t", "IFNAME", "eth0;x", val::kIfname), "");
  EXPECT_EQ(val::checked("t", "IFNAME", "eth0", val::kIfname), "eth0");
  EXPECT_EQ(val::setting_or("t", "k_ip", val::kIpv4, "0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(val::setting_or("t", "k_unset", val::kIpv4, "0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(val::setting_or("t", "k_mask", val::kNetmask, "0.0.0.0"), "255.255.255.0");
  EXPECT_EQ(val::setting_required("t", "k_mask", val::kNetmask), "255.255.255.0");
  EXPECT_EQ(val::setting_required("t", "k_unset", val::kWord), std::nullopt);
  EXPECT_EQ(val::required("t", "SSID", "a\nb", val::kWord), std::nullopt);
  EXPECT_EQ(val::setting_number("t", "k_mtu", val::kUint16), 1492);
  EXPECT_EQ(val::setting_number("t", "k_unset", val::kUint16), std::nullopt);
  EXPECT_EQ(val::setting_number("t", "k_big", {0, 9, "a digit"}), std::nullopt);
  EXPECT_EQ(val::checked_number("t", "BYTES", "", val::kUint16), std::nullopt);
  EXPECT_EQ(val::checked_number("t", "BYTES", "7", val::kUint16), 7);
  EXPECT_EQ(val::setting_entries("t", "k_ports", val::kPort),
            (std::vector<std::string>{"80", "8080", "443"}));
  EXPECT_EQ(val::checked_words("t", "VAR", " eth0 a;b  br0", val::kIfname), "eth0 br0");
  EXPECT_EQ(sb.trace_lines({"log"}),
            (qntest::Lines{
                "log t: k_ip is not an IPv4 address, left out",
                "log t: k_big is not a number from 0 to 65535, left out",
                "log t: k_line is not one line of text of at most 6 characters, left out",
                "log t: k_ports: entry 'x;y' left out: not a port",
                "log t: IFNAME is not an interface name, left out",
                "log t: k_unset is not one word, left out", "log t: SSID is not one word, left out",
                "log t: k_big is not a digit, left out",
                "log t: VAR: entry 'a;b' left out: not an interface name"}));
}

TEST(ConfFile, RefusesLinesAndWritesWithItsMode) {
  qntest::Sandbox sb;
  qntest::InProcess in(sb);
  ConfFile f("/tmp/x.conf", 0600, "test");
  f.forbid("\"");
  EXPECT_TRUE(f.line("name=%s", "ok"));
  EXPECT_FALSE(f.line("name=%s", "evil\nextra=1"));
  EXPECT_FALSE(f.line("name=\"%s\"", "a\"b"));
  EXPECT_TRUE(f.line("n=%d", 5));
  EXPECT_EQ(f.refused(), 2);
  ASSERT_TRUE(f.write());
  EXPECT_EQ(sb.read("/tmp/x.conf"), "name=ok\nn=5\n");
  EXPECT_EQ(sb.mode("/tmp/x.conf"), 0600u);
  // A key taken whole keeps its lines, and its file is created owner-only
  // even where a wider one stood.
  sb.write("/tmp/k.pem", "old", 0644);
  ConfFile k("/tmp/k.pem", 0600, "test");
  k.verbatim("-----BEGIN KEY-----\nAAAA\n-----END KEY-----\n");
  ASSERT_TRUE(k.write());
  EXPECT_EQ(sb.read("/tmp/k.pem"), "-----BEGIN KEY-----\nAAAA\n-----END KEY-----\n");
  EXPECT_EQ(sb.mode("/tmp/k.pem"), 0600u);
}

// A file with a dialect table: on a board whose daemons are stock each
// item's line gets its stock form (its indentation kept) or is left out,
// logged once per item and never with the line's value; a line that only
// starts like an item stays. On the firmware board (the default, or any
// other word) the file is the text as collected.
TEST(ConfFile, StockDaemonsDialect) {
  static constexpr FirmwareItem kItems[] = {
      {"plugin /usr/lib/rp-pppoe.so", "plugin rp-pppoe.so"},
      {"mppe required,stateless", "require-mppe"},
      {"mppe", nullptr},
      {"key_mgmt=WPA-PSK", "key_mgmt=SAE"},
      {"signal_stay", nullptr},
  };
  const std::string text =
      "plugin /usr/lib/rp-pppoe.so\nmppe required,stateless\nmppe stateful,secret-word\n"
      "mppe\tother\nnomppe\nmppes\n\tkey_mgmt=WPA-PSK \nsignal_stay=-90\nsignal_stay=-80\n"
      "signal_stayed=1\nlast";
  struct Case {
    const char* board;
    std::string want;
  };
  const Case cases[] = {
      {"", text},
      {"daemons=firmware\n", text},
      {"daemons=other\n", text},
      {"daemons=stock\n",
       "plugin rp-pppoe.so\nrequire-mppe\nnomppe\nmppes\n\tkey_mgmt=SAE\nsignal_stayed=1\nlast"},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    sb.write("/etc/board", c.board);
    qntest::InProcess in(sb);
    ConfFile f("/tmp/x.conf", 0600, "test");
    f.dialect(kItems);
    f.raw(text);
    ASSERT_TRUE(f.write());
    EXPECT_EQ(sb.read("/tmp/x.conf"), c.want) << c.board;
    EXPECT_EQ(f.text(), text);
    auto logs = sb.trace_lines({"log"});
    if (std::string(c.board) == "daemons=stock\n") {
      EXPECT_EQ(logs, (std::vector<std::string>{
                          "log test: mppe: only the firmware's own build reads it, left out for "
                          "the stock daemon",
                          "log test: signal_stay: only the firmware's own build reads it, left "
                          "out for the stock daemon"}));
    } else {
      EXPECT_TRUE(logs.empty()) << c.board;
    }
  }
}

// Base64 text as a pasted bundle has it (line breaks, padding), and text
// that is not base64.
TEST(Values, Base64) {
  EXPECT_EQ(val::base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(val::base64_decode("aGVs\nbG8h\r\n"), "hello!");
  EXPECT_EQ(val::base64_decode("AAE="), std::string("\0\1", 2));
  EXPECT_EQ(val::base64_decode(""), "");
  EXPECT_FALSE(val::base64_decode("aGVsbG8=x"));
  EXPECT_FALSE(val::base64_decode("-----BEGIN"));
  EXPECT_FALSE(val::base64_decode("a"));
  EXPECT_FALSE(val::base64_decode("aGVsbG8==="));
}

// A list that grows entry by entry: the checked lines go to the end, the
// file is created with its mode, and one owned by someone else (or a
// link) is never written into.
TEST(ConfFile, AppendsCheckedLines) {
  qntest::Sandbox sb;
  qntest::InProcess in(sb);
  sb.write("/tmp/list", "first\n", 0644);
  ConfFile f("/tmp/list", 0644, "test");
  f.line("%s\t%s", "10.0.0.1", "pc");
  f.line("%s\t%s", "10.0.0.2", "evil\n10.6.6.6\tloose");
  ASSERT_TRUE(f.append());
  EXPECT_EQ(sb.read("/tmp/list"), "first\n10.0.0.1\tpc\n");
  ConfFile g("/tmp/new", 0600, "test");
  g.line("x");
  ASSERT_TRUE(g.append());
  EXPECT_EQ(sb.mode("/tmp/new"), 0600u);
  ASSERT_EQ(::symlink("list", sb.path("/tmp/link").c_str()), 0);
  ConfFile l("/tmp/link", 0644, "test");
  l.line("y");
  EXPECT_FALSE(l.append());
  EXPECT_EQ(sb.read("/tmp/list"), "first\n10.0.0.1\tpc\n");
}

}  // namespace
