// The board of the LAN tests: the fixture board of `make run` (ixp0 its
// LAN port, ixp1 its WAN port, no radios; scripts/fixture-board) with two
// more Ethernet ports, eth0 and eth1, for the bridge to order and place.
#pragma once

#include "tests/common/sandbox.h"

namespace lantest {

inline void add_lan_board(const qntest::Sandbox& sb) {
  sb.add_board();
  sb.add_iface("eth0", "02:00:5e:10:00:03");
  sb.add_iface("eth1", "02:00:5e:10:00:04");
}

}  // namespace lantest
