// WAN bring-up (body follows).
#include "wan/wan.h"

int start_wan(int) { return 0; }
int start_wan_boot() { return start_wan(0); }
int start_wan_redial() { return start_wan(1); }
bool is_sta_wan() { return false; }
std::string wan_link_ifname() { return ""; }
