// Service wland: the wireless supervisor daemon.
#pragma once

int start_wland();
int stop_wland();
