// PPTP link (body follows).
#include "wan/ppp.h"

int start_pptp_link(int) { return 0; }
int stop_pptp() { return 0; }
