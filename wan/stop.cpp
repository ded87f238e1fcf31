// WAN stop, redial, keep-alive (bodies follow).
#include "wan/wan.h"

int stop_wan() { return 0; }
int start_redial() { return 0; }
int stop_redial() { return 0; }
int redial_main(int, char**) { return 0; }
int start_force_to_dial() { return 0; }
int stop_force_to_dial() { return 0; }
int start_heartbeat(int) { return 0; }
int start_heartbeat_boot() { return start_heartbeat(0); }
int start_heartbeat_redial() { return start_heartbeat(1); }
int stop_heartbeat() { return 0; }
int hb_connect_main(int, char**) { return 1; }
int hb_disconnect_main(int, char**) { return 0; }
int start_duallink() { return 0; }
int checkwanip_main(int, char**) { return -1; }
int get_wanface_main(int, char**) { return 0; }
int get_wanip_main(int, char**) { return 0; }
int set_pppoepid_main(int, char**) { return 0; }
