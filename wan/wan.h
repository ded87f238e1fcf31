// The WAN's services and tools, as the service table and the other areas
// start them: bring-up, completion, the DHCP client's events, and what
// stops, redials and keeps the link alive. What only the WAN's own files
// share is wan/internal.h.
#pragma once

// ---- bring-up (wan/start.cpp) ----------------------------------------------
// Services wan_boot and wan_redial.
int start_wan_boot();
int start_wan_redial();

// ---- completion (wan/done.cpp) ---------------------------------------------
// Service wan_service: process monitor and dynamic DNS restarted.
int wan_service();

// ---- DHCP client (wan/dhcpc.cpp) -------------------------------------------
// Service dhcpc (stop only): SIGTERM to the client of the pid file.
int stop_dhcpc();
// Services udhcpc and udhcpc_tv: the client's event scripts.
int udhcpc_main(int argc, char** argv);
int udhcpc_tv_main(int argc, char** argv);

// ---- stop, redial, keep-alive (wan/stop.cpp, wan/redial.cpp,
//      wan/heartbeat.cpp, wan/duallink.cpp, wan/query.cpp) -----------------
// Service wan (stop only).
int stop_wan();
// Service redial: the PPP redial daemon behind /tmp/ppp/redial.
int start_redial();
int stop_redial();
// The redial daemon itself (/tmp/ppp/redial <seconds>).
int redial_main(int argc, char** argv);
// Service force_to_dial: makes an on-demand link dial.
int start_force_to_dial();
int stop_force_to_dial();
// Services heartbeat, heartbeat_boot, heartbeat_redial, hb_connect,
// hb_disconnect.
int start_heartbeat_boot();
int start_heartbeat_redial();
int stop_heartbeat();
int hb_connect_main(int argc, char** argv);
int hb_disconnect_main(int argc, char** argv);
// Service duallink.
int start_duallink();
// Tools checkwanip, get_wanface, get_wanip.
int checkwanip_main(int argc, char** argv);
int get_wanface_main(int argc, char** argv);
int get_wanip_main(int argc, char** argv);
// pppoecd's /tmp/ppp/set-pppoepid <index> <pid>: keeps the process number
// of connection 0 or 1 in pppoe_pid0 / pppoe_pid1.
int set_pppoepid_main(int argc, char** argv);
