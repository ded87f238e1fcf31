// What the PPP links share: the /tmp/ppp directory and its script links,
// the account and idle values, the quoting pppd reads back, the secrets
// files and the underlay routes of the tunnels.
#pragma once

#include <string>
#include <string_view>

#include "wan/internal.h"

namespace ppp {

inline constexpr const char* kRc = "/sbin/rc";

// /tmp/ppp (0755).
void make_dir();
// `link` -> `target`, replacing whatever stands there.
void link_to(std::string_view target, std::string_view link);
// /tmp/ppp/ip-up and /tmp/ppp/ip-down -> /sbin/rc.
void link_scripts();
// /tmp/ppp/connect-errors -> /dev/null.
void link_connect_errors();

// The value of an account setting (user name, password) as the daemons
// get it: at most 79 characters.
std::string credential(std::string_view key);
// ppp_idletime (minutes) in seconds; 0 when unset or not a number.
long long idle_seconds(std::string_view tag);

// The mtu and mru an options file may give: pppd refuses the whole file
// for an mtu outside 128..16384 (the link never comes up), and an mru is
// held to the same sizes, the ones its negotiation is built for.
inline constexpr long long kMtuMin = 128;
inline constexpr long long kMtuMax = 16384;

// A value as pppd reads it back as one word from an options or secrets
// file: inside `quote` (' or "), with the quote and the backslash escaped
// by a backslash. pppd's reader takes an escaped character other than its
// own escape letters as itself, so nothing else needs escaping; a control
// character cannot stand in a file line at all (ConfFile refuses it).
std::string quoted(std::string_view value, char quote);
// The value unchanged when it holds only characters pppd reads as part of
// a bare word, else quoted(value, '\'').
std::string word(std::string_view value);

// The interface under the link: the wireless station interface when a
// radio is the WAN client, else wan_ifname. "" (with a log line) when the
// setting is not an interface name.
std::string link_iface(std::string_view tag);

// /tmp/ppp/pap-secrets and /tmp/ppp/chap-secrets, one line each
// `"user" * "password" *`, created 0600. False (after a perror line with
// the path) when one cannot be written.
bool write_secrets(std::string_view tag, const std::string& user, const std::string& password);
// The kernel forwards packets: "1" into /proc/sys/net/ipv4/ip_forward
// (a failure is reported and otherwise ignored).
void enable_forwarding();

// The static underlay of a tunnel: the interface gets wan_ipaddr, the
// resolver file is rewritten, the server name is resolved while a
// temporary default route and host routes to the DNS servers go through
// `gateway_key`, and the result is stored in `server_ip`; then a host
// route to the server through the gateway stays (unless it is 0.0.0.0).
void tunnel_underlay(std::string_view tag, const std::string& iface, std::string_view gateway_key,
                     std::string_view server_name_key, WanKey server_ip);

// A process id from a setting or a file: a number above 1, else 0 (never
// signalled).
int pid_value(std::string_view text);

}  // namespace ppp
