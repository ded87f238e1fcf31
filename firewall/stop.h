// Firewall stop, the forwarding fast path, the VPN pass-through modules and
// the netfilter module set the build loads.
#pragma once

#include <string_view>

// Flushes the IPv4 rules (chains and policies stay), unloads the match
// modules of the restrictions, clears the one-to-one address aliases.
int stop_firewall();

// The fast path: "sfe" 1 loads the shortcut forwarding engine, 2 switches
// the CTF path on, anything else leaves both off.
int start_sfe();
int stop_sfe();

// PPTP pass-through: connection tracking and translation helpers for GRE.
int start_vpn_modules();
int stop_vpn_modules();
const char* vpn_modules_deps();

// The netfilter modules every build relies on.
int start_loadfwmodules();

// Clears the aliases <wanface>:0, :1 ... one per forward_ip entry.
void remove_nat_aliases(std::string_view wanface);
