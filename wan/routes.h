// Routes, policy rules and the 6in4 tunnel. The LAN and the traffic shaping
// set routes too, and reach them here without the rest of the WAN.
#pragma once

#include <string>
#include <string_view>

// A route through the interface: dst "" is 0.0.0.0, gateway "" or "0.0.0.0"
// none (a link route), genmask "" is 0.0.0.0, metric 0 none. Run as
// `ip route add|del`; a value that is not an address or interface name is
// refused (-1) before anything runs. Result: ip's status (0 done).
int route_add(std::string_view name, int metric, std::string_view dst, std::string_view gateway,
              std::string_view genmask);
int route_del(std::string_view name, int metric, std::string_view dst, std::string_view gateway,
              std::string_view genmask);
// route_del(name, 0, none, none, none) until a deletion fails (bounded).
void flush_default_routes(std::string_view name);
// Service set_routes.
int set_routes();
// action "add" or "del"; rules in the pbr_rule form.
void apply_policy_rules(std::string_view action, std::string_view rules);
// The 6in4 tunnel ip6tun.
void ipv6_tunnel_down(std::string_view ifname);
void ipv6_tunnel_up(std::string_view ifname);
// The IPv4 address of a host name (a dotted quad as it is), "0.0.0.0"
// when it cannot be resolved.
std::string getIPFromName(std::string_view name);
