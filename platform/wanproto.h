// The WAN protocols (the values of wan_proto) and what each one means to
// the code that brings the WAN up, names its interface and reads its
// state. A protocol is looked up here once; nothing else compares the
// name to find out whether the WAN dials PPP or where its traffic goes.
//
// A name the table does not know is brought up as a static address on
// the port (kOther), as it always was.
//
// Some columns group the protocols differently from what their kind
// alone would suggest (checkwanip's pppoe and 3g, the default-route retry
// of pppoe, pppoa and pppoe_dual). Each is a
// column of its own so that the grouping stays visible where it is read.
#pragma once

#include <algorithm>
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
  bool ppp = false;
  Face face = Face::Port;
  Link link = Link::Address;
  Start start = Start::Static;
  // The key of the address a tunnel's own link got (the WAN address and
  // the default gateway of the tunnel); "" when the WAN has none.
  std::string_view tunnel_ip = {};
  // The key that says the port's own address under the PPP link comes by
  // DHCP ("1"); "" when the port has no address of its own.
  std::string_view port_dhcp = {};
  // The key of the gateway the completion routes the default through. A
  // PPTP link's ip-up has already routed through its peer; set_routes
  // reads tunnel_ip instead.
  std::string_view done_gateway = "wan_gateway";
  // The completion retries a failed default route for a few seconds when
  // the link dials on demand (its interface may not be up yet).
  bool demand_retry = false;
  // checkwanip tells the WAN address only while the link is up.
  bool address_needs_link = false;
  // The firewall lets the DHCP server's answers in on the face.
  bool face_lease = false;
  // The lease is asked for (and the IPv6 prefix too) with the provider's
  // authentication options.
  bool dhcp_auth = false;
  // A login client keeps the account online once the lease is bound; a
  // dial on demand logs in again.
  bool login = false;
  // The modem link's redial loop is restarted once the WAN is up.
  bool redial_when_up = false;
  // The USB tethering's pairing loop ends once the lease is bound.
  bool pairing = false;

  // No WAN at all (wan_proto "disabled").
  constexpr bool off() const { return start == Start::None; }
  // PPPoE, with or without an address of its own on the port.
  constexpr bool pppoe() const { return start == Start::Pppoe || start == Start::PppoeDual; }
  // A PPTP or L2TP tunnel to a server the port reaches.
  constexpr bool tunnel() const { return !tunnel_ip.empty(); }
  // The port keeps an address of its own beside the PPP link.
  constexpr bool port_address() const { return !port_dhcp.empty(); }
};

inline constexpr Proto kOther{};

inline constexpr std::array<Proto, 12> kProtos{{
    {.name = "disabled", .face = Face::Lan, .link = Link::Never, .start = Start::None},
    {.name = "dhcp", .start = Start::Dhcp, .face_lease = true},
    {.name = "dhcp_auth", .start = Start::Dhcp, .face_lease = true, .dhcp_auth = true},
    {.name = "heartbeat", .link = Link::Marker, .start = Start::Dhcp, .login = true},
    {.name = "static"},
    {.name = "pppoe",
     .ppp = true,
     .face = Face::PppLink,
     .link = Link::Marker,
     .start = Start::Pppoe,
     .demand_retry = true,
     .address_needs_link = true},
    {.name = "pppoe_dual",
     .ppp = true,
     .face = Face::PppLink,
     .link = Link::Marker,
     .start = Start::PppoeDual,
     .port_dhcp = "pptp_use_dhcp",
     .demand_retry = true},
    {.name = "pptp",
     .ppp = true,
     .face = Face::PppLink,
     .link = Link::Marker,
     .start = Start::Pptp,
     .tunnel_ip = "pptp_get_ip",
     .port_dhcp = "pptp_use_dhcp",
     .done_gateway = "pptp_get_ip"},
    {.name = "l2tp",
     .ppp = true,
     .face = Face::PppLink,
     .link = Link::Marker,
     .start = Start::L2tp,
     .tunnel_ip = "l2tp_get_ip",
     .port_dhcp = "l2tp_use_dhcp"},
    // Dialled by a modem's or an ATM driver's own pppd, not by this WAN.
    {.name = "3g",
     .face = Face::WanIface,
     .link = Link::Marker,
     .address_needs_link = true,
     .redial_when_up = true},
    {.name = "pppoa", .face = Face::WanIface, .link = Link::Marker, .demand_retry = true},
    // A phone tethered over USB: a static address on the port, as for a
    // name the table does not know.
    {.name = "iphone", .pairing = true},
}};

// The row of a wan_proto value; kOther for a name the table does not know.
constexpr const Proto& find(std::string_view name) {
  const auto* row =
      std::find_if(kProtos.begin(), kProtos.end(), [&](const Proto& p) { return p.name == name; });
  return row == kProtos.end() ? kOther : *row;
}

}  // namespace wanproto
