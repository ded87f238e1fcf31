// Call points of handlers whose services are not built yet.
//
// Each stands where the real handler will be called, under the handler's
// own name, so wiring a service in is replacing `pending::start_x()` by
// `start_x()` (and including its header). Until then the call leaves a
// `pending <handler>` line in the sandbox trace and a debug message, so a
// run shows what it would have done. docs/boot.md and docs/firewall.md
// list the ones their sequences still wait for.
#pragma once

namespace pending {

void stage(const char* handler);

// Hotspot and captive portal.
inline int start_chilli() { stage("start_chilli"); return 0; }
inline int stop_chilli() { stage("stop_chilli"); return 0; }
inline int start_wifidog() { stage("start_wifidog"); return 0; }
inline int stop_wifidog() { stage("stop_wifidog"); return 0; }
}  // namespace pending
