// DHCP client (body follows).
#include "wan/wan.h"

void start_dhcpc(std::string_view, std::string_view, std::string_view) {}
std::vector<std::string> dhcpc_argv(std::string_view, std::string_view, std::string_view) {
  return {};
}
int stop_dhcpc() { return 0; }
int udhcpc_main(int, char**) { return 22; }
int udhcpc_tv_main(int, char**) { return 22; }
int dhcpc_bound() { return 0; }
void write_lease_expiry(long long) {}
