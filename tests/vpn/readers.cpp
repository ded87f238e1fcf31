/*
 * Prepares what tests against real VPN daemons need from the host: a check that the daemons can
 * run, configuration text adapted for them, and key material. The check stops at the first
 * obstacle and returns it as text. The key material is built on first use by a shell script in a
 * temporary directory, then served from memory.
 */
#include "tests/vpn/readers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/board.h"
#include "platform/system.h"
#include "tests/common/sandbox.h"

namespace vpntest {

std::string skip_reason() {
  if (::geteuid() != 0) return "the daemons run in private namespaces, which needs root";
  // The chain fails if one tool is absent, so the message names them all. The probe below needs
  // ip, hence this order.
  if (host("command -v ip && command -v unshare && command -v openvpn && command -v pppd && "
           "command -v pptpd && command -v pppoe-server && command -v openssl") != 0)
    return "ip, unshare, openvpn, pppd, pptpd, pppoe-server or openssl is not installed";
  std::string out;
  // The process id keeps the probe names of parallel runs apart.
  if (host("ip netns add qnvpnprobe" + std::to_string(::getpid()), &out) != 0)
    return "cannot create a network namespace: " + out;
  host("ip netns del qnvpnprobe" + std::to_string(::getpid()));
  return {};
}

std::string without_firmware_options(std::string_view text) {
  return daemon_dialect_text(text, {kFirmwarePppd, kFirmwareOpenvpn}, "vpntest");
}

const Pki& pki() {
  static const Pki p = [] {
    char tmpl[] = "/tmp/qnvpn_pkiXXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    // A loop's status is that of its last pass, so without "exit 1" a failed server pass could be
    // hidden by a good client pass.
    std::string script =
        "cd " + dir +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.crt -subj /CN=ca -days 30"
        " && for n in server client; do"
        " openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $n.key"
        " -out $n.csr -subj /CN=$n &&"
        " if [ $n = server ]; then u=serverAuth; else u=clientAuth; fi &&"
        " printf 'keyUsage=digitalSignature,keyAgreement\\nextendedKeyUsage=%s\\n' $u > $n.ext &&"
        " openssl x509 -req -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out $n.crt"
        " -days 30 -extfile $n.ext || exit 1; done"
        " && openvpn --genkey secret ta.key"
        " && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem";
    Pki k;
    // On failure all fields stay empty.
    if (host(script) == 0) {
      k.ca = qntest::host_file(dir + "/ca.crt");
      k.server_crt = qntest::host_file(dir + "/server.crt");
      k.server_key = qntest::host_file(dir + "/server.key");
      k.client_crt = qntest::host_file(dir + "/client.crt");
      k.client_key = qntest::host_file(dir + "/client.key");
      k.ta_key = qntest::host_file(dir + "/ta.key");
      k.dh = qntest::host_file(dir + "/dh.pem");
    }
    host("rm -rf " + dir);
    return k;
  }();
  return p;
}

}  // namespace vpntest
