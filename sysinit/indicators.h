// Wireless security indicators and the pin tools.
#pragma once

#include <optional>
#include <string>
#include <vector>

int start_ses_led_control();
// `service gpio main <poll|init|enable|disable> <pin>`.
int gpio_main(int argc, char** argv);
// `service beep main <interface> <gpio> <polarity>`.
int beep_main(int argc, char** argv);
// `service ledtracking main <interface> <gpio> <polarity> <snr-max> [test]`.
int ledtracking_main(int argc, char** argv);

// One pass of a tool's endless loop, as the list of what it does, so its
// timing can be checked without waiting.
struct PinAction {
  enum Kind { Say, Set, Sleep } kind;
  long value = 0;    // Set: the pin value; Sleep: microseconds
  std::string text;  // Say: the line for standard error
  bool operator==(const PinAction&) const = default;
};
using PinActions = std::vector<PinAction>;

// `snr` is signal minus noise of the first associated station, nullopt
// when no station is associated.
PinActions beep_step(std::optional<int> snr, int polarity);
// `state` is the pin value of the blinking indicator; the step updates it.
PinActions ledtracking_step(std::optional<int> snr, int pin, int polarity, int snr_max,
                            int& state);
// Carries the actions out on `pin`.
void run_pin_actions(int pin, const PinActions& actions);
