// L2TP link (bodies follow).
#include "wan/ppp.h"

int start_l2tp_link(int) { return 0; }
int start_l2tp_boot() { return start_l2tp_link(0); }
int start_l2tp_redial() { return start_l2tp_link(1); }
int stop_l2tp() { return 0; }
bool l2tp_connect_request(std::string_view) { return false; }
