// General-purpose I/O pins, through the kernel's GPIO files.
#pragma once

// Drives pin `pin` as an output to 0 or 1 (any non-zero value is 1).
// Returns 0, or -1 when the pin could not be driven.
int set_gpio(int pin, int value);
// The pin's level (0 or 1), -1 when it cannot be read.
int get_gpio(int pin);
