// VPN and PPP servers: the OpenVPN server and client, the PPTP server, the
// PPPoE server with its session records, and the PPPoE relay.
#pragma once

#include <string_view>

// ---- PPTP pass-through (vpn/modules.cpp) ------------------------------------
// Service vpn_modules: connection tracking and translation helpers for GRE;
// started again only when pptp_pass changed.
int start_vpn_modules();
int stop_vpn_modules();
const char* vpn_modules_deps();

// ---- OpenVPN server (/tmp/openvpn) -----------------------------------------
// Service openvpnserver: unconditional; openvpnserverwan acts only when the
// server is tied to the WAN (openvpn_onwan 1), openvpnserversys only when
// it is not.
int start_openvpnserver();
int stop_openvpnserver();
int start_openvpnserverwan();
int stop_openvpnserverwan();
int start_openvpnserversys();
int stop_openvpnserversys();
// Launches an OpenVPN daemon with /tmp/<name>/openvpn.conf.
int run_openvpn(std::string_view program, std::string_view name);

// ---- OpenVPN client (/tmp/openvpncl) ---------------------------------------
// Service openvpn; openvpn_wandone (stop only) is the WAN's restart of it.
int start_openvpn();
int stop_openvpn();
int stop_openvpn_wandone();
// Empties policy-routing table 10 and removes its rules.
void flush_pbr_table();

// ---- PPTP server (/tmp/pptpd) ----------------------------------------------
int start_pptpd();
int stop_pptpd();
int pptpd_main(int argc, char** argv);
// Whether the peer databases are kept on persistent storage: USB storage
// mounted as "jffs", or the flash file system mounted.
bool ppp_peer_db_persistent();

// ---- PPPoE server (/tmp/pppoeserver) and relay -----------------------------
int start_pppoeserver();
int stop_pppoeserver();
int start_pppoerelay();
int stop_pppoerelay();
// Session records, called by the server's per-session scripts.
int addpppoeconnected_main(int argc, char** argv);
int addpppoetime_main(int argc, char** argv);
int delpppoeconnected_main(int argc, char** argv);
