// PPP link events (bodies follow).
#include "wan/ppp.h"

int ipup_main(int, char**) { return 0; }
int ipdown_main(int, char**) { return 1; }
int disconnected_pppoe_main(int, char**) { return 0; }
std::string read_ppp_env(std::string_view) { return ""; }
