// Firewall stop.
#pragma once

#include <string_view>

// Flushes the IPv4 rules (chains and policies stay), unloads the match
// modules of the restrictions, clears the one-to-one address aliases.
int stop_firewall();

// Clears the aliases <wanface>:0, :1 ... one per forward_ip entry.
void remove_nat_aliases(std::string_view wanface);
