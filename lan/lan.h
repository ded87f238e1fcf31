// The LAN bridge br0 and its members, further user bridges and their
// ports, and the hot-plugged per-station interfaces of the radios.
#pragma once

#include <string>
#include <string_view>

// Service lan.
int start_lan();
int stop_lan();
// Chooses the LAN MAC (lan_hwaddr, else et0macaddr) and applies it.
void set_lan_hwaddr(std::string_view bridge);
// Attaches one prepared interface to its bridge, or addresses it on its
// own when <ifname>_bridged is 0.
void add_lan_member(std::string_view ifname);
// The WAN MAC text: the system MAC, one above it (two above, or
// et1macaddr plus one, with port_swap).
std::string get_wan_hwaddr();

// Services bridging, bridgesif, hotplug_net; tools getbridge, setportprio.
int start_bridging();
int stop_bridging();
int start_bridgesif();
int stop_bridgesif();
int start_hotplug_net();
int getbridge_main(int argc, char** argv);
int setportprio_main(int argc, char** argv);
// The option fields 2 to 5 of a bridgesif entry that are present: port
// priority, hairpin mode, port STP, path cost.
void apply_port_options(std::string_view bridge, std::string_view ifname, std::string_view entry);
