// The board's LAN and WAN MAC addresses.
#pragma once

#include <string>
#include <string_view>

// Chooses the LAN MAC (lan_hwaddr, else et0macaddr) and applies it.
void set_lan_hwaddr(std::string_view bridge);
// The WAN MAC text: the system MAC, one above it (two above, or
// et1macaddr plus one, with port_swap).
std::string get_wan_hwaddr();
