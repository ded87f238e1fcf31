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

// Options of the router's own builds of pppd and openvpn that Debian's
// lack. This is the one place that names them.
std::string without_firmware_options(std::string_view text);

// A network namespace for one test.
class Netns {
 public:
  Netns();
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;
  const std::string& name() const { return name_; }
  // A shell line inside it; status, output in *out.
  int exec(const std::string& line, std::string* out = nullptr) const;

 private:
  std::string name_;
};

// Test certificates made once per run with openssl: a CA, a server and a
// client certificate (EC keys), a TLS key and DH parameters.
struct Pki {
  std::string ca, server_crt, server_key, client_crt, client_key, ta_key, dh;
};
const Pki& pki();

}  // namespace vpntest
