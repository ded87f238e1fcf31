/*
 * Does no work and reports success with 0, so these table rows can be called like others.
 */
#include "services/empty.h"

int start_drivers() { return 0; }
int stop_drivers() { return 0; }
int start_wlconf() { return 0; }
int stop_wlconf() { return 0; }
int start_devinit_arch() { return 0; }
int start_drivers_net() { return 0; }
int start_hostapdwan() { return 0; }
int start_overclocking() { return 0; }
