// Indicators: the LED numbers the handlers use and the LED operation.
#pragma once

// Indicator numbers. Boards map each to a LED of their own (or to none).
enum : int {
  LED_POWER = 0,
  LED_DIAG = 1,     // lit while shutting down
  LED_AUX3 = 3,     // board indicators not otherwise driven
  LED_WAN = 4,      // WAN connected
  LED_BRIDGE = 6,   // a radio works as a client bridge
  LED_AUX7 = 7,
  LED_AUX8 = 8,
  LED_AUX9 = 9,
  LED_AUX11 = 11,
  LED_AUX12 = 12,
  LED_AUX13 = 13,
  LED_WLAN = 16,    // wireless
  LED_SEC0 = 17,    // wireless security of the first radio
  LED_SEC1 = 18,    // wireless security of the second radio
};

// States: 0 shows the condition the indicator stands for (lit), 1 its
// absence (dark).
enum : int {
  LED_ON = 0,
  LED_OFF = 1,
};

// Sets indicator `led` to `state`. An indicator the board lacks is
// ignored. Returns 0, or -1 when the board's LED could not be driven.
int led_control(int led, int state);
