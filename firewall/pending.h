// Call points of the firewall build for handlers of subsystems that are not
// built yet (captive portals, hotspot gateway, PPPoE server, traffic
// shaping) and of firewall pieces still on their way.
//
// Each stands where the real handler will be called, under the handler's
// own name: wiring one in is replacing `fw_pending::start_x()` by
// `start_x()`. Until then the call leaves a `pending <handler>` line in the
// sandbox trace and a debug message. docs/firewall.md lists them.
#pragma once

namespace fw_pending {

void call(const char* handler);

inline int stop_wifidog() { call("stop_wifidog"); return 0; }
inline int start_wifidog() { call("start_wifidog"); return 0; }
inline int stop_chilli() { call("stop_chilli"); return 0; }
inline int start_chilli() { call("start_chilli"); return 0; }
inline int stop_pppoeserver() { call("stop_pppoeserver"); return 0; }
inline int start_pppoeserver() { call("start_pppoeserver"); return 0; }
inline int start_qos() { call("start_qos"); return 0; }
inline int stop_qos() { call("stop_qos"); return 0; }

}  // namespace fw_pending
