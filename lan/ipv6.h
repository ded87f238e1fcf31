// Service ipv6: the IPv6 modules with router-advertisement acceptance.
#pragma once

int start_ipv6();
int stop_ipv6();
