// The preview of `make run`: the report of a virtual router after its boot
// (docs/preview.md), on the sample routers of scripts/settings/, as text,
// as a picture that a real SVG renderer draws, as JSON that holds to its
// documented form, and as a page that a real browser shows.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/lines.h"
#include "tests/common/live.h"
#include "tests/common/router.h"
#include "tests/common/sandbox.h"

namespace {

// The lines of one section of the text report (from its "== <title>" line
// to the blank line that ends it), without the title.
qntest::Lines section(const std::string& out, const std::string& title) {
  qntest::Lines got;
  bool in = false;
  for (const auto& l : qntest::lines(out)) {
    if (!in) {
      in = l.rfind("== " + title, 0) == 0;
      continue;
    }
    if (l.empty()) break;
    got.push_back(l);
  }
  return got;
}

// The lines of a section between one of its headings and the next.
qntest::Lines between(const qntest::Lines& lines, const std::string& from, const std::string& to) {
  qntest::Lines got;
  bool in = false;
  for (const auto& l : lines) {
    if (l.rfind(from, 0) == 0) {
      in = true;
      continue;
    }
    if (in && l.rfind(to, 0) == 0) break;
    if (in) got.push_back(l);
  }
  return got;
}

std::string shown(const qntest::Lines& lines) {
  std::string o;
  for (const auto& l : lines) o += l + "\n";
  return o;
}

bool has_line(const qntest::Lines& lines, const std::string& want) {
  for (const auto& l : lines)
    if (l == want) return true;
  return false;
}

// Runs a shell line; its exit status and output.
int sh(const std::string& line, std::string* out = nullptr) {
  FILE* p = popen((line + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  int st = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have(const char* program) { return sh(std::string("command -v ") + program + " >/dev/null") == 0; }

struct Booted {
  std::string out, root;
};
Booted boot(const qntest::Sandbox& scratch, const std::string& settings, bool radios) {
  Booted b;
  b.out = qntest::run_router(scratch, settings, radios);
  b.root = qntest::router_root(b.out);
  return b;
}

// What the WAN reaches, read from the rule file the boot wrote: exactly
// the open ports and forwards each sample's settings ask for.
TEST(Preview, ExposureNamesExactlyTheOpenPortsAndForwards) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  struct Case {
    const char* settings;
    qntest::Lines open, forwards;
    std::string nat, vpn;
  };
  const Case cases[] = {
      {"scripts/settings/static-wan.nv",
       {},
       {},
       "   NAT: 192.168.1.1/24 to 198.51.100.2 on ixp1",
       "   VPN servers: none"},
      {"scripts/settings/vpn-servers.nv",
       {"      tcp/1723       PPTP server", "      gre            PPTP server (GRE)",
        "      udp/1194       OpenVPN server"},
       {},
       "   NAT: 192.168.1.1/24 to 198.51.100.2 on ixp1",
       "   VPN servers: PPTP server tcp/1723, PPTP server (GRE) gre, OpenVPN server udp/1194"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    qntest::Sandbox scratch;
    auto b = boot(scratch, c.settings, false);
    auto exposure = section(b.out, "exposure from the WAN (ixp1)");
    ASSERT_FALSE(exposure.empty()) << b.out;
    EXPECT_EQ(between(exposure, "   open ports of the router:", "   port forwards:"), c.open);
    EXPECT_EQ(between(exposure, "   port forwards:", "   DMZ host:"), c.forwards);
    EXPECT_TRUE(has_line(exposure, "   DMZ host: none"));
    EXPECT_TRUE(has_line(exposure, "   UPnP: off"));
    EXPECT_TRUE(has_line(exposure, c.nat)) << shown(exposure);
    EXPECT_TRUE(has_line(exposure, c.vpn)) << shown(exposure);
  }
}

// The operator's home router: the PPPoE link up, its forwards and the VPN
// server reach the WAN on the PPP interface; every bridge member and VLAN
// and the guest Wi-Fi are in the topology.
TEST(Preview, HomeRouterTopologyAndExposure) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  auto b = boot(scratch, "scripts/settings/home.nv", true);
  auto topo = section(b.out, "topology");
  ASSERT_FALSE(topo.empty()) << b.out;
  auto at = [&](const std::string& name) {
    for (const auto& l : topo)
      if (l.rfind("   " + name + " ", 0) == 0) return l;
    return std::string();
  };
  EXPECT_TRUE(has_line(topo, "              members: ixp0 wlan0 wlan1")) << shown(topo);
  EXPECT_NE(at("br0").find("bridge, the LAN"), std::string::npos) << at("br0");
  EXPECT_NE(at("br0").find("192.168.1.1 255.255.255.0/24"), std::string::npos) << at("br0");
  for (const char* port : {"ixp0", "wlan0", "wlan1"}) EXPECT_NE(at(port).find(", in br0"), std::string::npos) << port;
  EXPECT_NE(at("ixp0.10").find("vlan 10 on ixp0"), std::string::npos) << at("ixp0.10");
  EXPECT_NE(at("ixp0.10").find("192.168.10.1 255.255.255.0/24"), std::string::npos) << at("ixp0.10");
  EXPECT_NE(at("ixp0.20").find("vlan 20 on ixp0"), std::string::npos) << at("ixp0.20");
  EXPECT_NE(at("ixp0.20").find("192.168.20.1 255.255.255.0/24"), std::string::npos) << at("ixp0.20");
  EXPECT_NE(at("wlan0.1").find("wireless on wlan0"), std::string::npos) << at("wlan0.1");
  EXPECT_NE(at("wlan0.1").find("192.168.50.1 255.255.255.0/24"), std::string::npos) << at("wlan0.1");
  EXPECT_EQ(at("wlan0.1").find(", in br0"), std::string::npos) << "the guest network is not bridged";
  auto daemons = section(b.out, "daemons");
  // The daemons with the files they read, running in the process table
  // (a launch) or left to detach (a program whose outcome line says it
  // started and that nothing ended).
  for (const char* line :
       {"   dnsmasq        running     dnsmasq -u root -g root -C /tmp/dnsmasq.conf",
        "                  reads /tmp/dnsmasq.conf",
        "   hostapd        running     hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
        "                  reads /tmp/wlan0_hostap.conf",
        "   openvpnserver  running     /tmp/openvpnserver --config /tmp/openvpn/openvpn.conf --daemon",
        "                  reads /tmp/openvpn/openvpn.conf"})
    EXPECT_TRUE(has_line(daemons, line)) << line << "\n" << shown(daemons);
  // Secrets only as changed.
  for (const char* secret : {"isp-secret", "home-passphrase", "guest-passphrase", "ddns-secret"})
    EXPECT_EQ(b.out.find(secret), std::string::npos) << secret;
  EXPECT_NE(b.out.find("~ ppp_passwd                   (not shown) -> (not shown)"), std::string::npos);

  ASSERT_NE(b.out.find("   WAN: pppoe on ppp0, up, 192.0.2.10"), std::string::npos) << topo.front();
  auto exposure = section(b.out, "exposure from the WAN (ppp0)");
  EXPECT_EQ(between(exposure, "   open ports of the router:", "   port forwards:"),
            (qntest::Lines{"      udp/1194       OpenVPN server"}));
  EXPECT_EQ(between(exposure, "   port forwards:", "   DMZ host:"),
            (qntest::Lines{"      tcp/2222       -> 192.168.1.10:22", "      tcp/8080       -> 192.168.1.20:80",
                           "      udp/8080       -> 192.168.1.20:80"}));
  // Every subnet is translated to the PPP link's address, and only there.
  qntest::Lines nat;
  for (const auto& l : exposure)
    if (l.rfind("   NAT: ", 0) == 0) nat.push_back(l);
  EXPECT_EQ(nat, (qntest::Lines{"   NAT: 192.168.1.1/24 to 192.0.2.10 on ppp0", "   NAT: 192.168.10.1/24 to 192.0.2.10 on ppp0",
                                "   NAT: 192.168.20.1/24 to 192.0.2.10 on ppp0",
                                "   NAT: 192.168.50.1/24 to 192.0.2.10 on ppp0"}));
}

// A settings file with a misspelt key and a bad netmask: the report opens
// with both problems, each named by its key, and the page a browser shows
// names them too, with the forwards and every bridge (one browser start).
TEST(Preview, ProblemsLeadTheReportAndThePage) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  std::string settings = scratch.root() + "/typos.nv";
  ASSERT_EQ(sh("cat '" QN_SOURCE_DIR "/scripts/settings/static-wan.nv' >'" + settings +
               "' && printf 'wan_prto=pppoe\\nlan_netmask=255.255.0.255\\n"
               "forward_spec=web:on:tcp:8080>192.168.1.20:80\\n' >>'" + settings + "'"),
            0);
  auto b = boot(scratch, settings, false);
  // The first section after the stages is the problems.
  auto all = qntest::lines(b.out);
  std::string first;
  for (const auto& l : all)
    if (l.rfind("== ", 0) == 0 && l.find(": status ") == std::string::npos && l.rfind("== settings from", 0) != 0 &&
        l.rfind("== virtual router in", 0) != 0) {
      first = l;
      break;
    }
  EXPECT_EQ(first.rfind("== problems (", 0), 0u) << b.out;
  auto problems = section(b.out, "problems");
  EXPECT_TRUE(has_line(problems, "      wan_prto: no factory default and no service reads this setting"))
      << shown(problems);
  EXPECT_TRUE(has_line(problems, "      [lan_netmask] log dnsmasq: lan_netmask is not a netmask, left out"))
      << shown(problems);
  EXPECT_TRUE(has_line(problems, "      refused ifaddr br0: not a netmask")) << shown(problems);
  // Nothing else of the file is taken for a misspelling.
  for (const auto& l : problems)
    if (l.find("no service reads") != std::string::npos) {
      EXPECT_EQ(l.rfind("      wan_prto:", 0), 0u) << l;
    }
  auto exposure = section(b.out, "exposure from the WAN");
  EXPECT_EQ(between(exposure, "   port forwards:", "   DMZ host:"),
            (qntest::Lines{"      tcp/8080       -> 192.168.1.20:80"}));

  // The page in a real browser, its text as the browser rendered it.
  if (!have("chromium")) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  std::string profile = scratch.root() + "/chromium-profile";
  ASSERT_EQ(::mkdir(profile.c_str(), 0700), 0);
  std::string dom;
  int st = sh(std::string("timeout 60 chromium --headless --disable-gpu --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync ") +
                  (::geteuid() == 0 ? "--no-sandbox " : "") + "--user-data-dir='" + profile +
                  "' --dump-dom 'file://" + b.root + "/preview/report.html' 2>/dev/null",
              &dom);
  ASSERT_EQ(st, 0) << dom;
  for (const char* text : {"wan_prto: no factory default", "lan_netmask is not a netmask, left out",
                           "refused ifaddr br0: not a netmask", "192.168.1.20:80", "8080", ">br0<", ">ixp0<",
                           ">ixp1<", "Problems (", "Port forwards"})
    EXPECT_NE(dom.find(text), std::string::npos) << text;
  // Problems come first on the page.
  EXPECT_LT(dom.find("Problems ("), dom.find("Topology"));
  EXPECT_LT(dom.find("Problems ("), dom.find("Exposure from the WAN"));
}

// What the boot wrote is told from the runner's mark to the nanosecond:
// a file written just before it in the same second (the board, the
// settings import) is not the boot's, one written at the mark or after
// it is.
TEST(Preview, FilesOfTheBootAreThoseFromTheMarkOn) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  qntest::Sandbox scratch;
  const std::string root = scratch.root() + "/router";
  const long mark = 1700000000;
  struct Stamp {
    const char* path;
    long sec, nsec;
  };
  const Stamp stamps[] = {{"/.boot-start", mark, 500000000}, {"/etc/earlier", mark - 1, 900000000},
                          {"/etc/before", mark, 499999999},   {"/etc/at", mark, 500000000},
                          {"/tmp/after", mark, 500000001},    {"/tmp/later", mark + 1, 0}};
  ASSERT_EQ(sh("mkdir -p '" + root + "/etc' '" + root + "/tmp' && : > '" + root + "/trace'"), 0);
  for (const auto& s : stamps) {
    const std::string p = root + s.path;
    ASSERT_EQ(sh("echo x > '" + p + "'"), 0) << p;
    const timespec t[2] = {{s.sec, s.nsec}, {s.sec, s.nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
  }
  std::string out;
  ASSERT_EQ(sh("'" QN_BUILD_DIR "/preview' '" + root + "'", &out), 0) << out;
  qntest::Lines files;
  for (const auto& l : section(out, "files written by the boot"))
    files.push_back(l.substr(3, l.find(' ', 3) - 3));
  EXPECT_EQ(files, (qntest::Lines{"/etc/at", "/tmp/after", "/tmp/later"})) << out;
}

// The picture: valid SVG (a real renderer draws it) that shows every
// bridge and port of the board.
TEST(Preview, PictureIsValidSvgWithEveryBridgeAndPort) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  if (!have("dot")) GTEST_SKIP() << "Graphviz is not installed (Debian package graphviz)";
  if (!have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed (Debian package librsvg2-bin)";
  qntest::Sandbox scratch;
  auto b = boot(scratch, "scripts/settings/home.nv", true);
  std::string svg = qntest::host_file(b.root + "/preview/topology.svg");
  ASSERT_FALSE(svg.empty()) << b.out;
  std::string png = scratch.root() + "/topology.png", err;
  ASSERT_EQ(sh("rsvg-convert -f png -o '" + png + "' '" + b.root + "/preview/topology.svg'", &err), 0) << err;
  EXPECT_EQ(qntest::host_file(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  for (const char* node : {"br0", "ixp0", "ixp1", "ixp0.10", "ixp0.20", "wlan0", "wlan0.1", "wlan1"})
    EXPECT_NE(svg.find(std::string("<title>") + node + "</title>"), std::string::npos) << node;
  EXPECT_NE(svg.find("<title>ixp0&#45;&gt;br0</title>"), std::string::npos) << "the member's edge";
}

// The JSON of every sample holds to its documented form
// (preview/report.schema.json), checked by a JSON Schema validator.
TEST(Preview, JsonHoldsToItsDocumentedForm) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  if (sh("python3 -c 'import jsonschema'") != 0)
    GTEST_SKIP() << "the JSON Schema validator is not installed (Debian package python3-jsonschema)";
  struct Case {
    const char* settings;
    bool radios;
  };
  // The factory router, and one with every secret set and every service
  // that uses them on (the widest report).
  const Case cases[] = {{"", false}, {"tests/sysinit/every_secret.nv", true}};
  qntest::Sandbox scratch;
  std::string files;
  for (const auto& c : cases) {
    auto b = boot(scratch, c.settings, c.radios);
    ASSERT_FALSE(b.root.empty()) << b.out;
    files += " '" + b.root + "/preview/report.json'";
    // Not a secret value in it.
    std::string json = qntest::host_file(b.root + "/preview/report.json");
    for (const char* secret : {"qnsecret", "isp-secret", "home-passphrase"})
      EXPECT_EQ(json.find(secret), std::string::npos) << c.settings << ": " << secret;
  }
  std::string out;
  int st = sh("python3 -c 'import json, sys, jsonschema\n"
              "schema = json.load(open(sys.argv[1]))\n"
              "for f in sys.argv[2:]:\n"
              "    jsonschema.validate(json.load(open(f)), schema)\n"
              "print(\"valid\")' '" QN_SOURCE_DIR "/preview/report.schema.json'" + files,
              &out);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(out, "valid\n");
}

}  // namespace
