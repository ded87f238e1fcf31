// The LAN bridge br0 and its members, further user bridges and their
// ports, and the hot-plugged per-station interfaces of the radios.
#pragma once

#include <string>
#include <string_view>

#include "lan/hwaddr.h"

// Service lan.
int start_lan();
int stop_lan();
// Attaches one prepared interface to its bridge, or addresses it on its
// own when <ifname>_bridged is 0.
void add_lan_member(std::string_view ifname);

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
int stop_hotplug_net();

// Switch VLANs (setup_vlans, config_vlan), tagged sub-interfaces
// (vlantagging) and bonding devices (bonding).
int start_setup_vlans();
int start_config_vlan();
int start_vlantagging();
int stop_vlantagging();
int start_bonding();
int stop_bonding();
// The switch: the first of eth0, eth1, eth2 with /proc/switch/<name>/enable,
// else eth0.
std::string get_switch_name();
// The bridge `bridgesif` assigns to the interface ("" when none).
std::string bridge_of_interface(std::string_view ifname);

// Virtual access points (vifs) and the client-bridge relay (stabridge).
int start_vifs();
int stop_vifs();
int start_stabridge();
int stop_stabridge();
