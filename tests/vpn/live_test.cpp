// The generated files read by the real daemons, each in a private network
// namespace: openvpn server and client connect to each other over the
// namespace's loopback and the client's tunnel device comes up; pppd
// parses both servers' option files (its dry run); pptpd listens with its
// generated configuration; pppoe-server starts on a namespace interface.
// Every daemon is ended by the test within a few seconds.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/system.h"
#include "tests/common/sandbox.h"
#include "tests/vpn/readers.h"

namespace {

using Settings = std::map<std::string, std::string>;

void setup(const qntest::Sandbox& sb, const Settings& s) {
  sb.load_defaults(qntest::Factory::reset);
  qntest::InProcess in{sb};
  for (const auto& [k, v] : s) nvram_set(k, v);
}

Settings pki_settings() {
  const auto& p = vpntest::pki();
  return {{"openvpn_ca", p.ca},
          {"openvpn_crt", p.server_crt},
          {"openvpn_key", p.server_key},
          {"openvpn_tlsauth", p.ta_key},
          {"openvpn_dh", p.dh},
          {"openvpncl_ca", p.ca},
          {"openvpncl_client", p.client_crt},
          {"openvpncl_key", p.client_key},
          {"openvpncl_tlsauth", p.ta_key}};
}

// Runs both daemons with the generated files at their router paths (a
// private mount namespace puts the sandbox's /tmp and /var/run there) and
// waits up to 10 s for `device` to appear. Returns the namespace's
// addresses and what the daemons printed.
std::string run_pair(const qntest::Sandbox& sb, const std::string& device, bool client) {
  qntest::NetNs ns;
  std::string root = sb.root();
  sys::mkdir_p(sb.path("/var/run"));
  std::string script =
      "exec 3>" + root +
      "/daemons.log\n"
      "mount --bind " +
      root +
      "/var/run /var/run\n"
      "mount --bind " +
      root +
      "/tmp /tmp\n"
      "openvpn --config /tmp/openvpn/openvpn.conf >&3 2>&3 &\n"
      "s=$!\n" +
      (client ? "openvpn --config /tmp/openvpncl/openvpn.conf >&3 2>&3 &\nc=$!\n" : "c=\n") +
      "for i in $(seq 100); do ip link show " + device +
      " >/dev/null 2>&1 && break; sleep 0.1; done\n"
      "ip -br link\n"
      "kill $s $c 2>/dev/null; wait\n";
  sb.write("/run.sh", script);
  std::string out;
  vpntest::host("timeout 30 ip netns exec " + ns.name() + " unshare -m sh " + root + "/run.sh",
                &out);
  return out + qntest::host_file(root + "/daemons.log");
}

class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = vpntest::skip_reason();
    if (!why.empty()) GTEST_SKIP() << why;
    if (vpntest::pki().ca.empty()) GTEST_SKIP() << "openssl could not make the test certificates";
  }
};

TEST_F(Live, OpenvpnServerAndClientConnectWithTlsAuth) {
  qntest::Sandbox sb;
  Settings s = pki_settings();
  s.insert({{"openvpn_enable", "1"},
            {"openvpn_dh_btn", "0"},
            {"openvpn_tls_btn", "0"},
            {"openvpn_crl", ""},
            {"openvpn_redirgate", "2"},
            {"openvpncl_enable", "1"},
            {"openvpncl_remoteip", "127.0.0.1"},
            {"openvpncl_tls_btn", "0"},
            {"openvpncl_lzo", "adaptive"},
            {"openvpn_lzo", "adaptive"}});
  setup(sb, s);
  sb.service({"openvpnserver", "start"});
  sb.service({"openvpn", "start"});
  std::string out = run_pair(sb, "tun1", true);
  EXPECT_NE(out.find("tun2 "), std::string::npos) << out;
  EXPECT_NE(out.find("tun1 "), std::string::npos) << out;
}

TEST_F(Live, OpenvpnTlsCryptWithEllipticCurvesAndPolicyClient) {
  qntest::Sandbox sb;
  Settings s = pki_settings();
  s.insert({{"openvpn_enable", "1"},
            {"openvpn_dh_btn", "1"},
            {"openvpn_tls_btn", "1"},
            {"openvpn_proto", "tcp4-server"},
            {"openvpn_tlscip", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"},
            {"openvpncl_enable", "1"},
            {"openvpncl_remoteip", "127.0.0.1"},
            {"openvpncl_tls_btn", "1"},
            {"openvpncl_proto", "tcp4-client"},
            {"openvpncl_spbr", "1"},
            {"openvpncl_route", "192.168.1.10\n"},
            {"openvpncl_tlscip", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"}});
  setup(sb, s);
  sb.service({"openvpnserver", "start"});
  sb.service({"openvpn", "start"});
  std::string out = run_pair(sb, "tun1", true);
  EXPECT_NE(out.find("tun1 "), std::string::npos) << out;
}

TEST_F(Live, OpenvpnStaticKeyServerOpensItsDevice) {
  qntest::Sandbox sb;
  setup(sb, {{"openvpn_enable", "1"},
             {"openvpn_switch", "0"},
             {"openvpn_tls_btn", "2"},
             {"openvpn_static", vpntest::pki().ta_key},
             {"openvpn_config",
              "dev tun2\nifconfig 10.9.0.1 10.9.0.2\nport 1195\ncipher AES-256-CBC"}});
  sb.service({"openvpnserver", "start"});
  EXPECT_EQ(sb.mode("/tmp/openvpn/static.key"), 0600u);
  std::string out = run_pair(sb, "tun2", false);
  EXPECT_NE(out.find("tun2 "), std::string::npos) << out;
}

// ---- every mode the settings offer, read by Debian's openvpn -------------

struct Mode {
  const char* name;
  Settings s;  // server and client, on top of the certificates and keys
};

// Each mode's server and client files, generated in a sandbox of their own.
const std::vector<Mode>& modes() {
  static const std::vector<Mode> m = {
      {"tls_tun_tls_auth", {}},
      {"tls_tap_pool_tls_crypt_dh_file",
       {{"openvpn_tuntap", "tap"},
        {"openvpn_tls_btn", "1"},
        {"openvpn_dh_btn", "0"},
        {"openvpncl_tuntap", "tap"},
        {"openvpncl_tls_btn", "1"}}},
      {"tls_tap_proxy_tcp_no_auth_digest",
       {{"openvpn_tuntap", "tap"},
        {"openvpn_proxy", "1"},
        {"openvpn_redirgate", "1"},
        {"openvpn_proto", "tcp4-server"},
        {"openvpn_auth", "none"},
        {"openvpncl_tuntap", "tap"},
        {"openvpncl_proto", "tcp4-client"},
        {"openvpncl_auth", "none"}}},
      {"tls_tap_nogw_lz4_duplicate_cn",
       {{"openvpn_tuntap", "tap"},
        {"openvpn_proxy", "1"},
        {"openvpn_redirgate", "0"},
        {"openvpn_dupcn", "1"},
        {"openvpn_lzo", "compress lz4-v2"},
        {"openvpncl_tuntap", "tap"},
        {"openvpncl_lzo", "compress lz4-v2"}}},
      // The factory cipher (none) and certificate check, a login and
      // policy routing: none of them may reach a static-key file.
      {"static_tun",
       {{"openvpn_tls_btn", "2"},
        {"openvpncl_tls_btn", "2"},
        {"openvpncl_upauth", "1"},
        {"openvpncl_user", "u"},
        {"openvpncl_pass", "p"},
        {"openvpncl_spbr", "1"},
        {"openvpncl_route", "192.168.1.50\n"}}},
      {"static_tap_aead_cipher",
       {{"openvpn_tls_btn", "2"},
        {"openvpn_tuntap", "tap"},
        {"openvpn_cipher", "AES-256-GCM"},
        {"openvpncl_tls_btn", "2"},
        {"openvpncl_tuntap", "tap"},
        {"openvpncl_cipher", "CHACHA20-POLY1305"}}},
      // Values longer than the line openvpn reads are left out by key.
      {"overlong_values",
       {{"openvpn_tlscip", std::string(300, 'W')},
        {"openvpn_lzo", std::string(300, 'W')},
        {"openvpn_config", std::string(300, 'W')},
        {"openvpncl_tlscip", std::string(300, 'W')},
        {"openvpncl_cipher", std::string(300, 'W')}}},
      // A static key chosen but not given: both fall back to TLS.
      {"static_chosen_without_key",
       {{"openvpn_tls_btn", "2"},
        {"openvpn_static", ""},
        {"openvpncl_tls_btn", "2"},
        {"openvpncl_static", ""}}},
  };
  return m;
}

Settings mode_settings(const Mode& m) {
  const auto& p = vpntest::pki();
  Settings s = pki_settings();
  s.insert({{"openvpn_enable", "1"},
            {"openvpn_static", p.ta_key},
            {"openvpncl_enable", "1"},
            {"openvpncl_static", p.ta_key},
            {"openvpncl_remoteip", "192.0.2.1"}});
  for (const auto& [k, v] : m.s) s[k] = v;
  return s;
}

// openvpn on one side's file of the sandbox, in namespaces of its own with
// the sandbox's /var/run and /tmp at the router paths and the tunnel
// device hidden, for a second; its log and exit status go to
// /tmp/<side>.log of the sandbox. A shell line ending in "&".
std::string openvpn_run(const qntest::Sandbox& sb, const std::string& side) {
  return "unshare -n -m sh -c 'mount --bind " + sb.root() + "/var/run /var/run && mount --bind " +
         sb.root() +
         "/tmp /tmp && mount --bind /dev/null /dev/net/tun && timeout 1 openvpn --log /tmp/" +
         side + ".log --config /tmp/" + side + "/openvpn.conf; echo \"status $?\" >> /tmp/" + side +
         ".log' &\n";
}

// A file openvpn takes gets as far as the device (a server, a static-key
// client) or is still trying to reach its server when the second is over
// (a TLS client); one it refuses ends with an options error.
bool openvpn_took(const std::string& log) {
  bool device = log.find("TUNSETIFF") != std::string::npos;
  bool running =
      log.find("status 124") != std::string::npos && log.find("fatal error") == std::string::npos;
  return (device || running) && log.find("Options error") == std::string::npos;
}

// Both files of every mode read by openvpn at once, each in namespaces of
// its own with the tunnel device hidden: a file it takes gets as far as
// the device (the server, a static-key client) or is still trying to
// reach its server after a second (a TLS client); a file it refuses ends
// with an option or other fatal error before that.
TEST_F(Live, OpenvpnTakesTheFilesOfEveryMode) {
  std::vector<std::unique_ptr<qntest::Sandbox>> boxes;
  std::string script;
  for (const auto& m : modes()) {
    boxes.push_back(std::make_unique<qntest::Sandbox>());
    const auto& sb = *boxes.back();
    setup(sb, mode_settings(m));
    sb.service({"openvpnserver", "start"});
    sb.service({"openvpn", "start"});
    sys::mkdir_p(sb.path("/var/run"));
    for (const char* side : {"openvpn", "openvpncl"}) script += openvpn_run(sb, side);
  }
  script += "wait\n";
  vpntest::host("timeout 20 sh -c " + sys::shell_quote(script));
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (const char* side : {"openvpn", "openvpncl"}) {
      std::string log = boxes[i]->read(std::string("/tmp/") + side + ".log");
      EXPECT_TRUE(openvpn_took(log)) << modes()[i].name << " " << side << ":\n" << log;
    }
  }
}

// A PKCS#12 bundle of the test server's or client's key and certificate
// (no password), as the setting keeps it: base64 text.
std::string pkcs12_text(const qntest::Sandbox& sb, const std::string& crt, const std::string& key) {
  sb.write("/p12/crt", crt);
  sb.write("/p12/key", key);
  sb.write("/p12/ca", vpntest::pki().ca);
  std::string out;
  vpntest::host("openssl pkcs12 -export -in " + sb.path("/p12/crt") + " -inkey " +
                    sb.path("/p12/key") + " -certfile " + sb.path("/p12/ca") +
                    " -passout pass: | base64",
                &out);
  return out;
}

// On a board whose daemons are stock, both openvpn files of every mode, and
// of one with the obfuscation option and PKCS#12 bundles, are taken
// unchanged by Debian's openvpn (up to the device step, as above), and
// both PPP servers' option files by pppd's dry run, each in private
// namespaces with the sandbox's /tmp at the router path. The firmware
// board writes what a board without the fact writes.
TEST_F(Live, StockDaemonsTakeEveryVpnFileUnchanged) {
  std::vector<Mode> all = modes();
  {
    qntest::Sandbox keys;
    const auto& p = vpntest::pki();
    all.push_back({"pkcs12_scramble",
                   {{"openvpn_pkcs", "1"},
                    {"openvpn_pkcs12", pkcs12_text(keys, p.server_crt, p.server_key)},
                    {"openvpn_scramble", "xormask 5"},
                    {"openvpncl_pkcs", "1"},
                    {"openvpncl_pkcs12", pkcs12_text(keys, p.client_crt, p.client_key)},
                    {"openvpncl_scramble", "obfuscate"},
                    {"openvpncl_scrmblpw", "pw"}}});
  }
  const Settings ppp = {{"pptpd_enable", "1"},
                        {"pptpd_radserver", "10.0.0.5"},
                        {"pptpd_radpass", "sharedsecret"},
                        {"pptpd_auth", "alice * s3cret *"},
                        {"pppoeserver_enabled", "1"},
                        {"pppoeserver_authserverip", "10.0.0.5"},
                        {"pppoeserver_sharedkey", "k3y"},
                        {"ipv6_enable", "1"}};
  const char* const kFiles[] = {"/tmp/openvpn/openvpn.conf", "/tmp/openvpncl/openvpn.conf",
                                "/tmp/pptpd/options.pptpd",
                                "/tmp/pppoeserver/pppoe-server-options"};
  auto generate = [&](const qntest::Sandbox& sb, size_t i, const std::string& board) {
    Settings s = mode_settings(all[i]);
    for (const auto& [k, v] : ppp) s[k] = v;
    // Both servers with and without RADIUS, compression and encryption.
    std::string odd = i % 2 ? "1" : "0";
    s["pptpd_radius"] = s["pppoeradius_enabled"] = odd;
    s["pppoeserver_lzs"] = s["pppoeserver_mppc"] = s["pppoeserver_encryption"] = odd;
    setup(sb, s);
    sb.write("/etc/board", board);
    for (const char* svc : {"openvpnserver", "openvpn", "pptpd", "pppoeserver"})
      sb.service({svc, "start"});
  };
  std::vector<std::unique_ptr<qntest::Sandbox>> boxes;
  std::string script;
  for (size_t i = 0; i < all.size(); ++i) {
    qntest::Sandbox firmware;
    qntest::Sandbox today;
    generate(firmware, i, "daemons=firmware\n");
    generate(today, i, "");
    for (const char* f : kFiles) EXPECT_EQ(firmware.read(f), today.read(f)) << all[i].name << f;
    boxes.push_back(std::make_unique<qntest::Sandbox>());
    const auto& sb = *boxes.back();
    generate(sb, i, "daemons=stock\n");
    sys::mkdir_p(sb.path("/var/run"));
    std::string binds = "unshare -n -m sh -c 'mount --bind " + sb.root() +
                        "/var/run /var/run && mount --bind " + sb.root() + "/tmp /tmp && ";
    for (const char* side : {"openvpn", "openvpncl"}) script += openvpn_run(sb, side);
    for (const char* f : {"/tmp/pptpd/options.pptpd", "/tmp/pppoeserver/pppoe-server-options"})
      script += binds + "timeout 5 pppd file " + f +
                " dryrun nodetach notty; echo \"status $?\"' >" + sb.path(std::string(f) + ".log") +
                " 2>&1 &\n";
  }
  script += "wait\n";
  vpntest::host("timeout 20 sh -c " + sys::shell_quote(script));
  int openvpn = 0;
  int pppd = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (const char* side : {"openvpn", "openvpncl"}) {
      std::string log = boxes[i]->read(std::string("/tmp/") + side + ".log");
      bool ok = openvpn_took(log);
      openvpn += ok ? 1 : 0;
      EXPECT_TRUE(ok) << all[i].name << " " << side << ":\n" << log;
    }
    for (const char* f : {"/tmp/pptpd/options.pptpd", "/tmp/pppoeserver/pppoe-server-options"}) {
      // pppd stops at the missing /dev/ppp (4) or ends its dry run (0); an
      // option error is 2 and names the file.
      std::string log = boxes[i]->read(std::string(f) + ".log");
      bool ok = (log.find("status 0") != std::string::npos ||
                 log.find("status 4") != std::string::npos) &&
                log.find("In file") == std::string::npos;
      pppd += ok ? 1 : 0;
      EXPECT_TRUE(ok) << all[i].name << " " << f << ":\n" << log;
    }
  }
  std::printf("openvpn took %d of %zu files, pppd %d of %zu\n", openvpn, 2 * boxes.size(), pppd,
              2 * boxes.size());
}

// One server and one client of each kind, in two namespaces joined by a
// veth pair, each router with a LAN host of its own: the client's LAN host
// reaches the server's side of the tunnel and the server's LAN host
// through it (the client translating to its tunnel address, the server
// routing or bridging to its LAN), and the answers come back. A tap server
// is bridged into the LAN bridge by its route-up script.
struct Pair {
  const char* name;
  Settings s;
  const char* device;  // the client's tunnel
  const char* target;  // the server's side of the tunnel
};
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

class OpenvpnPair : public Live, public ::testing::WithParamInterface<Pair> {};

TEST_P(OpenvpnPair, ClientsLanReachesTheServersLanThroughTheTunnel) {
  const Pair& p = GetParam();
  qntest::Sandbox sb;
  Settings s = mode_settings(Mode{p.name, p.s});
  s["lan_ipaddr"] = "192.168.1.1";
  setup(sb, s);
  sb.service({"openvpnserver", "start"});
  sb.service({"openvpn", "start"});
  qntest::NetNs server;
  qntest::NetNs client;
  qntest::NetNs server_lan;
  qntest::NetNs client_lan;
  const std::string root = sb.root();
  const std::string a = server.name();
  const std::string b = client.name();
  const std::string la = server_lan.name();
  const std::string lb = client_lan.name();
  sys::mkdir_p(sb.path("/var/run"));
  // Each daemon with the sandbox at the router paths. The router's brctl
  // is busybox's; openvpn gives its scripts the standard search path only.
  auto daemon = [&root](const std::string& ns, const std::string& side) {
    return "ip netns exec " + ns + " unshare -m sh -c 'mount --bind " + root +
           "/var/run /var/run && mount --bind " + root +
           "/tmp /tmp && mount -t tmpfs qnbin /usr/local/sbin && "
           "ln -s \"$(command -v busybox)\" /usr/local/sbin/brctl && "
           "exec openvpn --log /tmp/" +
           side + ".log --config /tmp/" + side + "/openvpn.conf' &\n";
  };
  // A LAN host: a veth pair from router `r` (its end named `port`) to
  // `host`, the host at `addr` with the router's `gw` as its way out.
  auto lan = [](const std::string& r, const std::string& port, const std::string& host,
                const std::string& addr, const std::string& gw) {
    return "ip link add " + port + " netns " + r + " type veth peer name eth0 netns " + host +
           "\nip -n " + host + " addr add " + addr + "/24 dev eth0\nip -n " + host +
           " link set eth0 up\nip -n " + host + " route add default via " + gw +
           "\nip netns exec " + r + " sysctl -q -w net.ipv4.ip_forward=1\n";
  };
  std::string script =
      "ip link add qnva0 netns " + a + " type veth peer name qnvb0 netns " + b + "\nip -n " + a +
      " addr add 192.0.2.1/24 dev qnva0\nip -n " + a + " link set qnva0 up\nip -n " + b +
      " addr add 192.0.2.2/24 dev qnvb0\nip -n " + b + " link set qnvb0 up\nip -n " + a +
      " link add br0 type bridge\nip -n " + a + " addr add 192.168.1.1/24 dev br0\nip -n " + a +
      " link set br0 up\n" + lan(a, "qnvl0", la, "192.168.1.50", "192.168.1.1") + "ip -n " + a +
      " link set qnvl0 master br0 up\n" + lan(b, "qnvm0", lb, "192.168.2.50", "192.168.2.1") +
      "ip -n " + b + " addr add 192.168.2.1/24 dev qnvm0\nip -n " + b + " link set qnvm0 up\n" +
      daemon(a, "openvpn") + "s=$!\n" + daemon(b, "openvpncl") + "c=$!\n" +
      "for i in $(seq 100); do ip -n " + b + " link show " + p.device +
      " >/dev/null 2>&1 && break; sleep 0.1; done\n"
      "for t in " +
      p.target +
      " 192.168.1.50; do\n"
      "  for i in 1 2 3 4 5; do ip netns exec " +
      lb +
      " busybox ping -c 1 -W 1 $t >/dev/null 2>&1 && { echo \"reached $t\"; break; }; done\n"
      "done\n"
      "kill $s $c 2>/dev/null; wait\n";
  std::string out;
  vpntest::host("timeout 30 sh -c " + sys::shell_quote(script), &out);
  for (const std::string& t : {std::string(p.target), std::string("192.168.1.50")})
    EXPECT_NE(out.find("reached " + t), std::string::npos)
        << t << "\n"
        << out << sb.read("/tmp/openvpn.log") << sb.read("/tmp/openvpncl.log");
}

// The tun clients reach the server's LAN by the route the server pushes
// (TLS) or the owner's own (static key); a tap client is on it.
INSTANTIATE_TEST_SUITE_P(
    Modes, OpenvpnPair,
    ::testing::Values(Pair{"tls_tun", {{"openvpn_redirgate", "2"}}, "tun1", "10.8.0.1"},
                      Pair{"tls_tap",
                           {{"openvpn_tuntap", "tap"},
                            {"openvpn_gateway", "192.168.1.1"},
                            {"openvpncl_tuntap", "tap"}},
                           "tap1",
                           "192.168.1.1"},
                      Pair{"static_tun",
                           {{"openvpn_tls_btn", "2"},
                            {"openvpncl_tls_btn", "2"},
                            {"openvpncl_config",
                             "ifconfig 10.8.0.2 10.8.0.1\nroute 192.168.1.0 255.255.255.0"}},
                           "tun1",
                           "10.8.0.1"},
                      Pair{"static_tap",
                           {{"openvpn_tls_btn", "2"},
                            {"openvpn_tuntap", "tap"},
                            {"openvpncl_tls_btn", "2"},
                            {"openvpncl_tuntap", "tap"},
                            {"openvpncl_config", "ifconfig 192.168.1.150 255.255.255.0"}},
                           "tap1",
                           "192.168.1.1"}),
    [](const ::testing::TestParamInfo<Pair>& i) { return std::string(i.param.name); });

TEST_F(Live, GeneratedKeysAreOnesOpensslAccepts) {
  qntest::Sandbox sb;
  Settings s = pki_settings();
  s["openvpn_enable"] = "1";
  setup(sb, s);
  sb.service({"openvpnserver", "start"});
  std::string d = sb.path("/tmp/openvpn");
  EXPECT_EQ(vpntest::host("openssl verify -CAfile " + d + "/ca.crt " + d + "/cert.pem"), 0);
  EXPECT_EQ(vpntest::host("openssl pkey -in " + d + "/key.pem -noout"), 0);
  EXPECT_EQ(vpntest::host("openssl pkeyparam -in " + d + "/dh.pem -noout"), 0);
}

// pppd's own option parser on both servers' files: exit status 2 is an
// option error; past the options it stops at the missing /dev/ppp (4) or
// ends its dry run (0).
void expect_pppd_parses(const qntest::Sandbox& sb, const std::string& file) {
  std::string text = vpntest::without_firmware_options(sb.read(file));
  // The plugin reads its configuration through the router path.
  std::string local = sb.path(file) + ".debian";
  std::string root = sb.root();
  for (size_t at = text.find("/tmp/"); at != std::string::npos;
       at = text.find("/tmp/", at + root.size() + 5))
    text.insert(at, root);
  sb.write(file + ".debian", text);
  std::string out;
  int st = vpntest::host("pppd file " + local + " dryrun nodetach notty", &out);
  EXPECT_TRUE(st == 0 || st == 4) << file << " status " << st << ": " << out;
  EXPECT_EQ(out.find("In file"), std::string::npos) << out;
}

TEST_F(Live, PppdParsesBothServersOptions) {
  for (const char* radius : {"0", "1"}) {
    qntest::Sandbox sb;
    setup(sb, {{"pptpd_enable", "1"},
               {"pptpd_radius", radius},
               {"pptpd_radserver", "10.0.0.5"},
               {"pptpd_radpass", "sharedsecret"},
               {"pptpd_auth", "alice * s3cret *"},
               {"pppoeserver_enabled", "1"},
               {"pppoeradius_enabled", radius},
               {"pppoeserver_authserverip", "10.0.0.5"},
               {"pppoeserver_sharedkey", "k3y"},
               {"wan_wins", "10.0.0.9"},
               {"ipv6_enable", "1"}});
    sb.service({"pptpd", "start"});
    sb.service({"pppoeserver", "start"});
    expect_pppd_parses(sb, "/tmp/pptpd/options.pptpd");
    expect_pppd_parses(sb, "/tmp/pppoeserver/pppoe-server-options");
  }
}

TEST_F(Live, PptpdListensAndPppoeServerRuns) {
  qntest::Sandbox sb;
  setup(sb, {{"pptpd_enable", "1"},
             {"pptpd_lip", "192.168.0.1"},
             {"pptpd_rip", "192.168.0.20-30"},
             {"pptpd_bcrelay", "0"},
             {"pppoeserver_enabled", "1"},
             {"pppoeserver_interface", "qnpe0"},
             {"qnpe0_ipaddr", "10.5.0.1"}});
  sb.service({"pptpd", "start"});
  sb.service({"pppoeserver", "start"});
  // The daemon's own arguments as the start gave them, in the foreground
  // and with the pid file and options beside the sandbox.
  std::string args;
  for (const auto& l : sb.trace_lines({"exec"}))
    if (l.rfind("exec pppoe-server ", 0) == 0) args = l.substr(5);
  ASSERT_FALSE(args.empty());
  std::string root = sb.root();
  args.replace(args.find("/var/run/pppoeserver.pid"), 24, root + "/pppoe.pid");
  qntest::NetNs ns;
  std::string script =
      "ip link add qnpe0 type veth peer name qnpe1 && ip link set qnpe0 up\n"
      "exec 3>" +
      root +
      "/daemons.log\n"
      "pptpd --fg -c " +
      sb.path("/tmp/pptpd/pptpd.conf") + " -o " + sb.path("/tmp/pptpd/options.pptpd") + " -p " +
      root +
      "/pptpd.pid >&3 2>&3 &\n"
      "p=$!\n" +
      args + " -F -O " + sb.path("/tmp/pppoeserver/pppoe-server-options") +
      " >&3 2>&3 &\nq=$!\n"
      "for i in $(seq 50); do ss -ltn | grep -q ':1723 ' && break; sleep 0.1; done\n"
      "ss -ltn | grep -q ':1723 ' && echo pptpd-listens\n"
      "kill -0 $q && echo pppoe-server-runs\n"
      "kill $p $q; wait\n";
  sb.write("/run.sh", script);
  std::string out;
  vpntest::host("timeout 20 ip netns exec " + ns.name() + " sh " + root + "/run.sh", &out);
  out += qntest::host_file(root + "/daemons.log");
  EXPECT_NE(out.find("pptpd-listens"), std::string::npos) << out;
  EXPECT_NE(out.find("pppoe-server-runs"), std::string::npos) << out;
}

}  // namespace
