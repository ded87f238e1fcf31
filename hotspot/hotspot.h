// The hotspot gateway and the captive portals: chilli (the plain hotspot
// and the hotspot operator's profile), wifidog (clients authenticated by a
// remote server) and splashd (a splash page, NoCat-style configuration).
#pragma once

// Service chilli; restart is a start (a running daemon rereads its files).
int start_chilli();
int stop_chilli();
int restart_chilli();

// Service wifidog.
int start_wifidog();
int stop_wifidog();

// Service splashd.
int start_splashd();
int stop_splashd();
