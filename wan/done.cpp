// WAN completion (body follows).
#include "wan/wan.h"

void wan_done(std::string_view) {}
void wan_done_checked(std::string_view ifname) { wan_done(ifname); }
int wan_service() { return 0; }
