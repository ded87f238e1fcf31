// PPPoE links (bodies follow).
#include "wan/ppp.h"

int start_pppoe_link(int) { return 0; }
int start_pppoe_dual_link(int) { return 0; }
int start_pppoecd_link(int) { return 0; }
int stop_pppoecd_link(int) { return 0; }
int stop_pppoe() { return 0; }
int stop_pppoe_dual() { return 0; }
int start_pppmodules() { return 0; }
int stop_pppmodules() { return 0; }
