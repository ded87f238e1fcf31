// Services that the table offers but that have nothing to do on this
// platform.
#pragma once

int start_drivers();
int stop_drivers();
int start_wlconf();
int stop_wlconf();
int start_devinit_arch();
int start_drivers_net();
int start_hostapdwan();
int start_overclocking();
