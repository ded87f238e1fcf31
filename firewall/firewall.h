// The firewall's services, as the service table and the other areas start
// them. What only the rule writers share is firewall/internal.h.
#pragma once

// ---- service handlers -------------------------------------------------------
// (stop_firewall and remove_nat_aliases are in firewall/stop.h, the fast
// path in firewall/fastpath.h, the commands filter and filtersync in
// firewall/schedule.h.)
int start_firewall();
int start_firewall6();
int stop_firewall6();
// The netfilter modules every build relies on (firewall/modules.cpp).
int start_loadfwmodules();
