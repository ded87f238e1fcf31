// The real readers of the generated VPN and PPP files: openvpn, pppd,
// pptpd and pppoe-server run in a private network namespace (and, for
// openvpn, a private mount namespace in which the sandbox's /tmp and
// /var/run stand at their router paths). Needs root; tests skip with
// skip_reason() otherwise.
#pragma once

#include <string>
#include <string_view>

#include "tests/common/live.h"

namespace vpntest {

using qntest::host;

// Empty when namespaces can be made and the tools are installed.
std::string skip_reason();

// A pppd or openvpn file as a stock board gets it (the firmware-only
// items of platform/board.h in their stock form or left out).
std::string without_firmware_options(std::string_view text);

// Test certificates made once per run with openssl: a CA, a server and a
// client certificate (EC keys), a TLS key and DH parameters.
struct Pki {
  std::string ca, server_crt, server_key, client_crt, client_key, ta_key, dh;
};
const Pki& pki();

}  // namespace vpntest
