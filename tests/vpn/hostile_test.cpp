// Hostile values in every setting the VPN and PPP servers read: no crash,
// no line added to a generated file, no directive added to an OpenVPN
// file, no word split in a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/system.h"
#include "tests/common/sandbox.h"

namespace {

// Settings whose values are placed into lines, commands or scripts.
const std::vector<std::string> kKeys = {"openvpn_port",
                                        "openvpn_proto",
                                        "openvpn_auth",
                                        "openvpn_cipher",
                                        "openvpn_dc1",
                                        "openvpn_dc2",
                                        "openvpn_dc3",
                                        "openvpn_scramble",
                                        "openvpn_lzo",
                                        "openvpn_tlscip",
                                        "openvpn_mtu",
                                        "openvpn_fragment",
                                        "openvpn_net",
                                        "openvpn_tunmask",
                                        "openvpn_gateway",
                                        "openvpn_mask",
                                        "openvpn_startip",
                                        "openvpn_endip",
                                        "lan_ipaddr",
                                        "lan_netmask",
                                        "openvpncl_proto",
                                        "openvpncl_cipher",
                                        "openvpncl_auth",
                                        "openvpncl_dc1",
                                        "openvpncl_remoteip",
                                        "openvpncl_remoteport",
                                        "openvpncl_remoteip2",
                                        "openvpncl_remoteport2",
                                        "openvpncl_scramble",
                                        "openvpncl_scrmblpw",
                                        "openvpncl_lzo",
                                        "openvpncl_tlscip",
                                        "openvpncl_mtu",
                                        "openvpncl_fragment",
                                        "openvpncl_ip",
                                        "openvpncl_mask",
                                        "openvpncl_route",
                                        "openvpncl_user",
                                        "openvpncl_pass",
                                        "wan_gateway",
                                        "wan_dns",
                                        "wan_get_dns",
                                        "wan_ifname",
                                        "pptpd_mtu",
                                        "pptpd_mru",
                                        "wan_wins",
                                        "pptpd_wins1",
                                        "pptpd_dns1",
                                        "pptpd_radserver",
                                        "pptpd_radport",
                                        "pptpd_acctport",
                                        "pptpd_radpass",
                                        "pptpd_conn",
                                        "pptpd_lip",
                                        "pptpd_rip",
                                        "pptpd_auth",
                                        "lan_ifname",
                                        "pppoeserver_chaps",
                                        "pppoeserver_interface",
                                        "pppoeserver_sessionlimit",
                                        "pppoeserver_clcount",
                                        "pppoeserver_pool",
                                        "pppoeserver_mtu",
                                        "pppoeserver_mru",
                                        "pppoeserver_lcpechoint",
                                        "pppoeserver_lcpechofail",
                                        "pppoeserver_idle",
                                        "pppoeserver_authserverip",
                                        "pppoeserver_authserverport",
                                        "pppoeserver_acctserverport",
                                        "pppoeserver_sharedkey",
                                        "pppoeserver_authserverip_backup",
                                        "pppoeserver_sharedkey_backup",
                                        "openvpn_config",
                                        "openvpncl_config"};

// Files whose content is a setting's text by design (keys, the owner's
// own scripts); everything else is checked line by line.
bool verbatim(const std::string& path) {
  // The match is by substring anywhere in the path, so ".key" exempts /tmp/openvpn/static.key, and
  // a directory whose name held one of these would exempt all that lies below it. Keep new entries
  // narrow: each match takes a file out of the search for EVIL.
  for (const char* v :
       {"clcon.sh", "cldiscon.sh", "DEFAULT", ".crt", ".key", ".pem", ".p12", ".crl",
        "/tmp/pptpd/ip-up", "/tmp/pptpd/ip-down", "credentials", "policy_ips"})
    if (path.find(v) != std::string::npos) return true;
  // A path no entry matches counts as generated, so a new file is checked line by line until it is
  // listed above.
  return false;
}

// Walks the directory depth first and appends each file to out, which is never cleared here, so
// one vector gathers several trees. The names are kept as the router sees them (/tmp/pptpd/...);
// sb.path() turns them into host paths only for the lookups, and sb.read() can take the results as
// they are.
void files_under(const qntest::Sandbox& sb, const std::string& dir, std::vector<std::string>* out) {
  auto names = sys::list_dir(sb.path(dir));
  // A directory that cannot be listed adds nothing and raises no error; the caller has to notice
  // an empty result itself.
  if (!names) return;
  for (const auto& n : *names) {
    // Without this skip "." would lead back into the same directory and the recursion would not
    // end.
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    if (sys::is_dir(sb.path(p)))
      files_under(sb, p, out);
    else
      out->push_back(p);
  }
}

TEST(HostileVpnSettings, NoAddedLineNoDirectiveNoSplitWord) {
  const std::vector<std::string> values = {"a\nEVIL x",       "1; EVIL",       "$(EVIL)",
                                           "`EVIL`",          "it's \"EVIL\"", "1\r\nEVIL",
                                           "x\nup /bin/EVIL", "1.2.3.4 EVIL"};
  for (const auto& hostile : values) {
    SCOPED_TRACE(hostile);
    // A new sandbox for each value: files and trace lines left by one value cannot be taken for
    // another's.
    qntest::Sandbox sb;
    sb.load_defaults(qntest::Factory::reset);
    {
      // The guard covers the direct nvram_set calls and ends with this block, before the services
      // are started.
      qntest::InProcess in{sb};
      // The switches get plain values and are not in kKeys, so the loop over the keys does not
      // overwrite them and the servers stay enabled.
      for (const char* k : {"openvpn_enable", "openvpncl_enable", "pptpd_enable", "pptpd_radius",
                            "pppoeserver_enabled", "pppoerelay_enable", "openvpncl_upauth",
                            "openvpncl_multirem", "openvpncl_splitdns"})
        nvram_set(k, "1");
      nvram_set("openvpncl_spbr", "2");
      nvram_set("openvpncl_killswitch", "1");
      // A value the store did not take would leave the setting as it was and the checks would
      // prove nothing, hence the stop at the first failure.
      for (const auto& k : kKeys) ASSERT_EQ(nvram_set(k, hostile), 0) << k;
    }
    for (const char* s : {"openvpnserver", "openvpn", "pptpd", "pppoeserver", "pppoerelay"}) {
      auto r = sb.service({s, "start"});
      EXPECT_EQ(r.status, 0) << s << ": " << r.err;
    }
    // A second start with this setting on. The files are read only afterwards, so one that both
    // starts write is seen as the second left it, while the trace, not cleared in between, still
    // holds the commands of the first.
    sb.set("pppoeradius_enabled", "1");
    EXPECT_EQ(sb.service({"pppoeserver", "start"}).status, 0);
    std::vector<std::string> files;
    for (const char* d : {"/tmp/openvpn", "/tmp/openvpncl", "/tmp/pptpd", "/tmp/pppoeserver"})
      files_under(sb, d, &files);
    // Guards against a pass with nothing checked: files_under is silent about missing directories,
    // and the loop below would then have no turn.
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
      // The owner's free text and the policy lines are lists of lines by
      // design: there only the programs OpenVPN runs are checked, and in
      // the client's route-up that no line is a command of its own.
      bool conf = f.find("openvpn.conf") != std::string::npos;
      bool lists = f.find("/tmp/openvpncl/route-up.sh") != std::string::npos;
      // Three grades of check, the first that fits deciding: an OpenVPN configuration, the
      // client's route-up script, then each other file that is not verbatim.
      for (const auto& l : qntest::lines(sb.read(f))) {
        if (conf) {
          // rfind with position 0 tests only the start of the line. "up /bin/EVIL" gives 0 and
          // fails; a line with "up " further in gives npos and passes.
          EXPECT_NE(l.rfind("up ", 0), 0u) << f << ": " << l;
        } else if (lists) {
          // EVIL may stand inside a line here, but a line that starts with it means that a line
          // break in a value, as in "1\r\nEVIL", got through.
          EXPECT_NE(l.rfind("EVIL", 0), 0u) << f << ": " << l;
          EXPECT_NE(l.rfind("up ", 0), 0u) << f << ": " << l;
        } else if (!verbatim(f)) {
          // The strictest check: the marker may not appear at all, so even a value kept on one
          // line, such as "1; EVIL", fails.
          EXPECT_EQ(l.find("EVIL"), std::string::npos) << f << ": " << l;
        }
      }
    }
    // A hostile word stays one word of its command. (A policy line is a
    // list of rule selectors by design: ip refuses what is not one.)
    for (const auto& l : sb.trace_lines({"exec"})) {
      if (l.rfind("exec ip rule add ", 0) == 0) continue;
      std::string words = l.substr(5);
      EXPECT_EQ(words.find(" EVIL"), std::string::npos) << l;
    }
  }
}

}  // namespace
