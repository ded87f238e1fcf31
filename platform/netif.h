// MAC addresses of interfaces and of the router, and the name of the
// default wireless interface.
#pragma once

#include <string>
#include <string_view>

// The interface's MAC address in the stored form "XX:XX:XX:XX:XX:XX"
// (upper case); "" when it cannot be read.
std::string get_hwaddr(std::string_view ifname);
// Sets the interface's MAC address (either case, ':' separated).
bool set_hwaddr(std::string_view ifname, std::string_view mac);
// The address one above / below, carried across all six bytes, in the
// stored form. A text that is not a MAC (six ':'-separated hex bytes or
// twelve hex digits) comes back unchanged.
std::string MAC_ADD(std::string_view mac);
std::string MAC_SUB(std::string_view mac);
// The router's base MAC: `et0macaddr_safe` (the address read from flash at
// this boot), else `et0macaddr`.
std::string getSystemMac();
// The default wireless interface: the first radio, "wlan0".
std::string get_wdev();
