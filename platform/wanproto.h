// The WAN protocols (the values of wan_proto) and what each one means to
// the code that brings the WAN up, names its interface and reads its
// state. A protocol is looked up here once; nothing else compares the
// name to find out whether the WAN dials PPP or where its traffic goes.
//
// A name the table does not know is brought up as a static address on
// the port (kOther), as it always was.
#pragma once

#include <array>
#include <string_view>

namespace wanproto {

// The interface that carries the WAN's traffic (safe_get_wan_face).
enum class Face {
  Lan,       // no WAN: the LAN bridge br0
  PppLink,   // pppd_pppifname while the link is up, else ppp0
  WanIface,  // wan_iface, else ppp0
  Port,      // the wireless client interface, else wan_ifname
};

// How the WAN link is judged up (check_wan_link).
enum class Link {
  Never,    // no WAN
  Marker,   // the PPP link marker /tmp/ppp/link (link_1 for the second)
  Address,  // wan_ipaddr is an address other than 0.0.0.0
};

// What start_wan hands the link to once the port is raised. A stop is
// the same for every protocol: stop_wan ends every protocol's daemons,
// since wan_proto may have changed since the link was started.
enum class Start {
  None,       // no WAN: only the completion on br0
  Dhcp,       // the DHCP client on the face
  Pppoe,      // pppd over PPPoE
  PppoeDual,  // PPPoE with an address of its own on the port
  Pptp,       // the PPTP tunnel's pppd
  L2tp,       // xl2tpd and its pppd
  Static,     // the configured address on the face
};

struct Proto {
  std::string_view name;
  // The WAN dials its own PPP link (pppd, or xl2tpd's pppd): the face is a
  // pppN interface and the port under it is the provider's side too.
  bool ppp;
  Face face;
  Link link;
  Start start;
  // The key of the address a tunnel's own link got (the WAN address and
  // the default gateway of the tunnel); "" when the WAN has none.
  std::string_view tunnel_ip = {};
  // No WAN at all (wan_proto "disabled").
  constexpr bool off() const { return start == Start::None; }
};

inline constexpr Proto kOther{"", false, Face::Port, Link::Address, Start::Static};

inline constexpr std::array<Proto, 11> kProtos{{
    {"disabled", false, Face::Lan, Link::Never, Start::None},
    {"dhcp", false, Face::Port, Link::Address, Start::Dhcp},
    {"dhcp_auth", false, Face::Port, Link::Address, Start::Dhcp},
    {"heartbeat", false, Face::Port, Link::Marker, Start::Dhcp},
    {"static", false, Face::Port, Link::Address, Start::Static},
    {"pppoe", true, Face::PppLink, Link::Marker, Start::Pppoe},
    {"pppoe_dual", true, Face::PppLink, Link::Marker, Start::PppoeDual},
    {"pptp", true, Face::PppLink, Link::Marker, Start::Pptp, "pptp_get_ip"},
    {"l2tp", true, Face::PppLink, Link::Marker, Start::L2tp, "l2tp_get_ip"},
    // Dialled by a modem's or an ATM driver's own pppd, not by this WAN.
    {"3g", false, Face::WanIface, Link::Marker, Start::Static},
    {"pppoa", false, Face::WanIface, Link::Marker, Start::Static},
}};

// The row of a wan_proto value; kOther for a name the table does not know.
constexpr const Proto& find(std::string_view name) {
  for (const auto& p : kProtos)
    if (p.name == name) return p;
  return kOther;
}

}  // namespace wanproto
