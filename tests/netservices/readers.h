// The real daemons of Debian reading what the handlers wrote. Each check
// returns "" when the reader takes the file and its complaint otherwise;
// a check whose reader is not installed (or that needs root and a mount
// namespace) returns "" too and says so in skip_reason().
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/common/sandbox.h"

namespace nstest {

// Why the checks needing `program` cannot run here ("" when they can).
std::string skip_reason(const std::string& program, bool needs_root = false);

// A shell line on the host: exit status, standard output and error in *out.
int sh(const std::string& line, std::string* out = nullptr);

// The read-only files of the firmware image (/etc/rfc6761.conf), as
// `make install` ships them, put into the sandbox.
void ship_image_files(const qntest::Sandbox& sb);

using Settings = std::vector<std::pair<std::string, std::string>>;
// The store the LAN and IPv6 files are generated from when Debian's
// daemons read them on veth ends of a test's namespaces: the image files
// shipped, the factory defaults, a LAN on qnlan0 and a WAN on qnwan0 with
// fixed MAC addresses, IPv6 on, and the DNS and DHCP server, router
// advertisements and the DHCPv6 server enabled; then `extra` on top.
void lan_daemons_store(const qntest::Sandbox& sb, const Settings& extra);

// `dnsmasq --test` on the sandbox's /tmp/dnsmasq.conf as it stands: run in a
// private mount namespace whose /etc carries the sandbox's /etc files
// (rfc6761.conf as the image ships it), so the include is read where the
// router reads it.
std::string dnsmasq_rejects(const qntest::Sandbox& sb);
// The same for a sandbox root made elsewhere (the virtual router of `make run`).
std::string dnsmasq_rejects_root(const std::string& root);
// `radvd --configtest` on a router file of the sandbox.
std::string radvd_rejects(const qntest::Sandbox& sb, const std::string& router_path);
// `inadyn --check-config` on a router file of the sandbox.
std::string inadyn_rejects(const qntest::Sandbox& sb, const std::string& router_path);


}  // namespace nstest
