// Bridge control and the bridge settings the LAN paths share: which bridge
// an interface belongs to, each bridge's STP state and timers, and each
// interface's configured MTU and queue length.
//
// The configuration comes from the settings `bridges` (one entry per
// bridge: name>stp>priority>mtu>forward delay>max age) and `bridgesif` (one
// entry per port: bridge>interface>priority>hairpin>stp>path cost), read at
// the moment of the call; docs/lan.md describes them.
#pragma once

#include <string>
#include <string_view>

// Bridge devices and ports (false when the kernel refuses, or for a name
// that could not be an interface).
bool br_add_bridge(std::string_view bridge);
bool br_del_bridge(std::string_view bridge);
bool br_add_interface(std::string_view bridge, std::string_view ifname);
bool br_del_interface(std::string_view bridge, std::string_view ifname);

// Bridge settings; times in seconds. Written only to an existing bridge.
bool br_set_stp_state(std::string_view bridge, int on);
bool br_set_bridge_max_age(std::string_view bridge, int seconds);
bool br_set_bridge_forward_delay(std::string_view bridge, int seconds);
bool br_set_bridge_prio(std::string_view bridge, int prio);
// Port settings; written only while the port is in that bridge. The
// kernel has no per-port STP switch: br_set_port_stp has no effect.
bool br_set_port_prio(std::string_view bridge, std::string_view port, int prio);
bool br_set_port_hairpin(std::string_view bridge, std::string_view port, int on);
bool br_set_port_stp(std::string_view bridge, std::string_view port, int on);
bool br_set_path_cost(std::string_view bridge, std::string_view port, int cost);

// Why the numbers of a `bridges` entry cannot be applied as given ("" when
// they can): the priority must be 0 to 65535 (the kernel keeps the low 16
// bits of a larger one: 65536 would make the bridge the preferred root),
// the forward delay 2 to 30 seconds (0 to 30 with STP off), the max age 6
// to 40 seconds, each a plain decimal number. An empty field is absent.
std::string bridges_entry_fault(std::string_view entry);
// The same for the port options of a `bridgesif` entry: priority 0 to 63,
// hairpin and STP 0 or 1, path cost 1 to 65535.
std::string bridgesif_entry_fault(std::string_view entry);

// The bridge an interface is assigned to: the bridge of its first
// `bridgesif` entry, otherwise the LAN bridge (`lan_ifname`, "br0" when
// unset).
std::string getBridge(std::string_view ifname);
// The STP field of the bridge's `bridges` entry; for the LAN bridge without
// an entry "On" or "Off" after `lan_stp`; "Off" for a bridge not configured.
std::string getBridgeSTPType(std::string_view bridge);
// 0 when getBridgeSTPType is "Off", 1 otherwise.
int getBridgeSTP(std::string_view bridge);
// The timers of the bridge's `bridges` entry: max age 20 and forward delay
// 15 seconds when not given, or when bridges_entry_fault refuses the entry.
int getBridgeMaxAge(std::string_view bridge);
int getBridgeForwardDelay(std::string_view bridge);

// The configured MTU (`<if>_mtu`, "1500" when unset or not a number from
// 68 to 65535) and transmit-queue length (`<if>_txq`, "1000" when unset or
// not a number from 0 to 100000), as text.
std::string getMTU(std::string_view ifname);
std::string getTXQ(std::string_view ifname);
