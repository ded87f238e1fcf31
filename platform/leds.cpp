#include "platform/leds.h"

// Boards without indicators ignore the request.
int led_control(int /*led*/, int /*state*/) { return 0; }
