// Service pppmodules: the PPP kernel modules, for the WAN's PPP links and
// the PPP servers alike.
#pragma once

int start_pppmodules();
int stop_pppmodules();
