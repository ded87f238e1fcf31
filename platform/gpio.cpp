#include "platform/gpio.h"

#include <string>

#include "platform/shutils.h"
#include "platform/system.h"

namespace {

std::string pin_dir(int pin) { return "/sys/class/gpio/gpio" + std::to_string(pin); }

// The kernel offers a pin's files only once it is exported.
bool ensure_exported(int pin) {
  if (sys::is_dir(pin_dir(pin))) return true;
  return sys::write_kernel("/sys/class/gpio/export", std::to_string(pin));
}

}  // namespace

int set_gpio(int pin, int value) {
  if (pin < 0 || !ensure_exported(pin)) return -1;
  const std::string dir = pin_dir(pin);
  const char* level = value != 0 ? "1" : "0";
  auto direction = sys::read_file(dir + "/direction");
  std::string d = direction ? foreach_first(*direction) : std::string();
  if (d != "out" && d != "high" && d != "low") {
    // "high"/"low" make the pin an output already at its level, so an
    // indicator never flickers through the other level.
    return sys::write_kernel(dir + "/direction", value != 0 ? "high" : "low") ? 0 : -1;
  }
  return sys::write_kernel(dir + "/value", level) ? 0 : -1;
}

int get_gpio(int pin) {
  if (pin < 0 || !ensure_exported(pin)) return -1;
  auto v = sys::read_file(pin_dir(pin) + "/value");
  if (!v) return -1;
  std::string w = foreach_first(*v);
  if (w == "0") return 0;
  if (w == "1") return 1;
  return -1;
}
