/*
 * Turns an indicator's state into a pin level using the board's wiring, inverted for active-low
 * LEDs.
 */
#include "platform/leds.h"

#include "platform/board.h"
#include "platform/gpio.h"

int led_control(int led, int state) {
  auto wiring = board_led(led);
  if (!wiring) return 0;
  bool lit = state == LED_ON;
  int level = lit != wiring->active_low ? 1 : 0;
  return set_gpio(wiring->gpio, level);
}
