// PPP links of the WAN: PPPoE (through pppd and its rp-pppoe plugin, or
// the stand-alone pppoecd client), PPTP and L2TP tunnels, the PPP kernel
// modules, and the events the PPP daemons report (ip-up, ip-down, a
// dropped on-demand pppoecd connection).
//
// `mode` is 0 for a boot start and 1 for a redial: a redial does not start
// the redial daemon again and leaves the files of the first start alone.
#pragma once

#include <string>
#include <string_view>

// ---- PPPoE ----------------------------------------------------------------
// Dial the single-access link (wan_proto "pppoe") or the dual-access link
// (wan_proto "pppoe_dual", a plain address stays on the physical interface).
int start_pppoe_link(int mode);
int start_pppoe_dual_link(int mode);
// The pppoecd connection 0 or 1.
int start_pppoecd_link(int index);
int stop_pppoecd_link(int index);
// Services pppoe and pppoe_dual (stop only).
int stop_pppoe();
int stop_pppoe_dual();

// ---- PPTP and L2TP --------------------------------------------------------
int start_pptp_link(int mode);
int start_l2tp_link(int mode);
// /tmp/ppp/options.pptp for a tunnel to `server` (its check is the
// caller's: a host name or an address); -1 when it cannot be written.
int write_pptp_options(std::string_view server, std::string_view user);
// Services l2tp_boot and l2tp_redial (start only).
int start_l2tp_boot();
int start_l2tp_redial();
// Services pptp and l2tp (stop only).
int stop_pptp();
int stop_l2tp();
// Asks the running xl2tpd to dial `server` through its control pipe
// ("c <server>\n"). The pipe is never created and never waited on: false
// when no daemon listens or the name could not stand as one word.
bool l2tp_connect_request(std::string_view server);

// ---- events ---------------------------------------------------------------
// Services ipup, ipdown (the PPP daemon's ip-up and ip-down scripts) and
// disconnected_pppoe (pppoecd's -C program).
int ipup_main(int argc, char** argv);
int ipdown_main(int argc, char** argv);
int disconnected_pppoe_main(int argc, char** argv);
// A PPP daemon environment value without its blanks, at most 127
// characters; "" when unset.
std::string read_ppp_env(std::string_view name);
