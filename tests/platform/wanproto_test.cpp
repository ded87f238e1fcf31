// The table of WAN protocols: every wan_proto value the router knows, with
// what each column says about it, and the rules a new row must keep so
// that the face, the link marker and the dial agree.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/wanproto.h"

namespace {

using wanproto::Face;
using wanproto::Link;
using wanproto::Start;

// The columns that are flags, by name, in the order of the struct.
std::string flags(const wanproto::Proto& p) {
  std::string out;
  auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += ' ';
    out += name;
  };
  add(p.ppp, "ppp");
  add(p.demand_retry, "demand_retry");
  add(p.address_needs_link, "address_needs_link");
  add(p.face_lease, "face_lease");
  add(p.dhcp_auth, "dhcp_auth");
  add(p.login, "login");
  add(p.redial_when_up, "redial_when_up");
  add(p.pairing, "pairing");
  return out;
}

TEST(WanProto, EveryProtocolRow) {
  struct Row {
    const char* name;
    Face face;
    Link link;
    Start start;
    const char* tunnel_ip;
    const char* port_dhcp;
    const char* done_gateway;
    const char* flags;
  };
  const Row rows[] = {
      {"disabled", Face::Lan, Link::Never, Start::None, "", "", "wan_gateway", ""},
      {"dhcp", Face::Port, Link::Address, Start::Dhcp, "", "", "wan_gateway", "face_lease"},
      {"dhcp_auth", Face::Port, Link::Address, Start::Dhcp, "", "", "wan_gateway",
       "face_lease dhcp_auth"},
      {"heartbeat", Face::Port, Link::Marker, Start::Dhcp, "", "", "wan_gateway", "login"},
      {"static", Face::Port, Link::Address, Start::Static, "", "", "wan_gateway", ""},
      {"pppoe", Face::PppLink, Link::Marker, Start::Pppoe, "", "", "wan_gateway",
       "ppp demand_retry address_needs_link"},
      {"pppoe_dual", Face::PppLink, Link::Marker, Start::PppoeDual, "", "pptp_use_dhcp",
       "wan_gateway", "ppp demand_retry"},
      {"pptp", Face::PppLink, Link::Marker, Start::Pptp, "pptp_get_ip", "pptp_use_dhcp",
       "pptp_get_ip", "ppp"},
      {"l2tp", Face::PppLink, Link::Marker, Start::L2tp, "l2tp_get_ip", "l2tp_use_dhcp",
       "wan_gateway", "ppp"},
      {"3g", Face::WanIface, Link::Marker, Start::Static, "", "", "wan_gateway",
       "address_needs_link redial_when_up"},
      {"pppoa", Face::WanIface, Link::Marker, Start::Static, "", "", "wan_gateway", "demand_retry"},
      {"iphone", Face::Port, Link::Address, Start::Static, "", "", "wan_gateway", "pairing"},
  };
  ASSERT_EQ(std::size(rows), wanproto::kProtos.size());
  for (const auto& r : rows) {
    const wanproto::Proto& p = wanproto::find(r.name);
    ASSERT_EQ(p.name, r.name);
    EXPECT_EQ(p.face, r.face) << r.name;
    EXPECT_EQ(p.link, r.link) << r.name;
    EXPECT_EQ(p.start, r.start) << r.name;
    EXPECT_EQ(p.tunnel_ip, r.tunnel_ip) << r.name;
    EXPECT_EQ(p.port_dhcp, r.port_dhcp) << r.name;
    EXPECT_EQ(p.done_gateway, r.done_gateway) << r.name;
    EXPECT_EQ(flags(p), r.flags) << r.name;
  }
}

// A name the table does not know (an old or mistyped setting) comes up as
// a static address on the port; so does an unset wan_proto.
TEST(WanProto, UnknownNamesAreAStaticPort) {
  for (const char* name : {"", "PPPoE", "pppoe ", "dhcp\n", "bogus"}) {
    const wanproto::Proto& p = wanproto::find(name);
    EXPECT_EQ(&p, &wanproto::kOther) << name;
  }
  EXPECT_EQ(wanproto::kOther.start, Start::Static);
  EXPECT_EQ(wanproto::kOther.face, Face::Port);
  EXPECT_EQ(flags(wanproto::kOther), "");
}

// What a new row has to keep: a link the WAN dials itself is a pppN face
// judged by the link marker, and only such a link rides on the port's own
// address or a tunnel.
TEST(WanProto, ColumnsAgreeOnEveryRow) {
  std::set<std::string_view> names;
  for (const auto& p : wanproto::kProtos) {
    EXPECT_TRUE(names.insert(p.name).second) << "twice: " << p.name;
    EXPECT_FALSE(p.name.empty());
    EXPECT_EQ(p.ppp, p.face == Face::PppLink) << p.name;
    EXPECT_TRUE(!p.ppp || p.link == Link::Marker) << p.name;
    EXPECT_TRUE(p.ppp || !(p.tunnel() || p.port_address())) << p.name;
    EXPECT_EQ(p.off(), p.face == Face::Lan) << p.name;
    EXPECT_FALSE(p.done_gateway.empty()) << p.name;
  }
  static_assert(wanproto::find("pptp").tunnel());
  static_assert(wanproto::find("disabled").off());
}

}  // namespace
