// Indicators: LED numbers and the LED operation of the board.
#pragma once

// Sets indicator `led` to `state` (0 off, 1 on, further states as the
// board defines them).
int led_control(int led, int state);
