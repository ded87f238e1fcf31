// The forwarding fast path, a switch of its own: the firewall, the traffic
// shaping and the VPN client each turn it off and on again around a change
// of theirs, and none of them needs the rest of the firewall for that.
#pragma once

// "sfe" 1 loads the shortcut forwarding engine, 2 switches the CTF path on,
// anything else leaves both off.
int start_sfe();
int stop_sfe();
