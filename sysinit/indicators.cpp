// Wireless security indicators and the pin tools.
#include "sysinit/indicators.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/board.h"
#include "platform/gpio.h"
#include "platform/leds.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/stations.h"
#include "platform/system.h"

namespace {

// A radio counts as secured when nvhas finds one of these words in its "_akm" setting, so their
// order has no effect. The LED stays dark for an interface whose only mode is not listed here.
constexpr std::array<const char*, 11> kSecureWords = {
    "psk", "psk2", "psk3", "owe", "psk2-sha256", "wpa", "wpa2", "wpa3", "wpa3-128", "wpa3-192",
    "wpa2-sha256"};

bool is_secured(const std::string& akm_key) {
  if (nvram_match(akm_key, "wep")) return true;
  for (const char* w : kSecureWords)
    if (nvhas(akm_key, w)) return true;
  return false;
}

// Compares the first five characters, so a virtual interface such as "wlan0.1" lights the LED of
// its radio. It only switches on: the caller must have put both LEDs out before.
void security_led_on(std::string_view ifname) {
  if (ifname.substr(0, 5) == "wlan0")
    led_control(LED_SEC0, LED_ON);
  else if (ifname.substr(0, 5) == "wlan1")
    led_control(LED_SEC1, LED_ON);
}

// Reads as far as the digits go: "7x" gives 7, and text without a number gives 0.
int decimal(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

void say(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Signal minus noise of the first associated station; nullopt when none.
std::optional<int> first_station_snr(const std::string& ifname) {
  std::vector<std::string> macs;
  int n = getassoclist(ifname, macs);
  // A count of 0 and a negative result are treated alike, as no station.
  if (n <= 0 || macs.empty()) return std::nullopt;
  return getWifiInfo(ifname, macs[0], 1) - getWifiInfo(ifname, macs[0], 2);
}

// Holds no Set action, so the pin keeps its last level during the wait.
PinActions waiting_for_station() {
  return {{PinAction::Say, 0, "not associated, wait 5 seconds\n"},
          {PinAction::Sleep, 5000000, ""}};
}

}  // namespace

int start_ses_led_control() {
  led_control(LED_SEC0, LED_OFF);
  led_control(LED_SEC1, LED_OFF);
  int radios = getdevicecount();
  for (int i = 0; i < radios; ++i) {
    std::string dev = fmt::sprintf("wlan%d", i);
    // A disabled radio is skipped together with its virtual interfaces.
    if (nvram_match(dev + "_net_mode", "disabled")) continue;
    std::string mode = nvram_safe_get(dev + "_mode");
    // The mode matters only for the radio's own setting; virtual interfaces below are checked
    // whatever the mode is.
    if ((mode == "ap" || mode == "wdsap") && is_secured(dev + "_akm")) security_led_on(dev);
    for (const auto& v : foreach_words(nvram_safe_get(dev + "_vifs"))) {
      if (v.size() > 79) continue;
      if (is_secured(v + "_akm")) security_led_on(v);
    }
  }
  return 0;
}

// The better the signal, the faster the beep: each half lasts 66 ms at an SNR of 30 and 2046 ms at
// 0.
PinActions beep_step(std::optional<int> snr, int polarity) {
  if (!snr) return waiting_for_station();
  int s = *snr;
  if (s < 0) return {{PinAction::Say, 0, fmt::sprintf("snr is %d, invalid\n", s)}};
  // From 31 up the interval would be 0 or less, so the pin is just set and left at 1 - polarity.
  if (s > 30)
    return {{PinAction::Say, 0, fmt::sprintf("snr perfect, full beep (%d)\n", s)},
            {PinAction::Set, 1 - polarity, ""}};
  // An SNR of 25 gives k = 6: 396 ms at 1 - polarity, then 396 ms at polarity. The message shows
  // milliseconds, the Sleep actions take microseconds.
  long k = 31 - s;
  return {{PinAction::Say, 0, fmt::sprintf("snr is %d, beep interval %ld\n", s, k * 66)},
          {PinAction::Set, 1 - polarity, ""},
          {PinAction::Sleep, k * 66000, ""},
          {PinAction::Set, polarity, ""},
          {PinAction::Sleep, k * 66000, ""}};
}

PinActions ledtracking_step(std::optional<int> snr, int pin, int polarity, int snr_max,
                            int& state) {
  if (!snr) return waiting_for_station();
  int s = *snr;
  if (s < 0) return {{PinAction::Say, 0, fmt::sprintf("snr is %d, invalid\n", s)}};
  // In 64 bits (long is 32 on the router): values near the int limits and
  // level * 875 must not overflow.
  std::int64_t snr_min = snr_max / 6;
  // An SNR below a sixth of snr_max counts as level 0, the slowest blink.
  std::int64_t level = std::max<std::int64_t>(0, std::int64_t{s} - snr_min);
  std::int64_t range = std::int64_t{snr_max} - snr_min;
  PinActions out;
  long wait = 0;
  // Also catches an snr_max of 0 or less, where range is not positive; the division below
  // therefore always has a range of at least 1.
  if (level >= range) {
    out.push_back({PinAction::Say, 0, "snr >= snr_max - snr_min\n"});
    wait = 100;
    state = polarity;
  } else {
    out.push_back({PinAction::Say, 0, "else\n"});
    // The length of a whole blink in milliseconds, from 1000 down to 126. With snr_max 60 and an
    // SNR of 35, level is 25 and range 50, which gives 1000 - 437 = 563.
    wait = static_cast<long>(1000 - (level * 875) / range);
    state = 1 - state;
  }
  // Half of the blink, in microseconds: 563 becomes 281500. The pin changes after the pause, so
  // two passes make one blink.
  out.push_back({PinAction::Sleep, wait * 500, ""});
  out.push_back({PinAction::Set, state, ""});
  out.push_back({PinAction::Say, 0, fmt::sprintf("%d,%d\n", pin, state)});
  return out;
}

void run_pin_actions(int pin, const PinActions& actions) {
  for (const auto& a : actions) {
    switch (a.kind) {
      case PinAction::Say: say(a.text); break;
      case PinAction::Set: set_gpio(pin, static_cast<int>(a.value)); break;
      // Rounds to the nearest millisecond: 281500 becomes 282.
      case PinAction::Sleep: sys::sleep_ms((a.value + 500) / 1000); break;
    }
  }
}

int gpio_main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "%s <poll | enable | disable> <pin>\n", argv[0]);
    return 1;
  }
  int pin = decimal(argv[2]);
  std::string_view action = argv[1];
  if (action == "poll") {
    // Makes the first reading print even when it equals the starting value of last.
    bool first = true;
    int last = 0;
    for (;;) {
      int v = get_gpio(pin);
      if (first || v != last) {
        std::printf("%02X\n", static_cast<unsigned>(v));
        // The loop never ends, so a reader at the other end of a pipe would otherwise wait until
        // the buffer fills.
        std::fflush(stdout);
      }
      first = false;
      last = v;
    }
  }
  if (action == "init") {
    get_gpio(pin);
  } else if (action == "enable") {
    set_gpio(pin, 1);
  } else if (action == "disable") {
    set_gpio(pin, 0);
  }
  return 0;
}

int beep_main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "%s <interface> <gpio> <polarity>\n", argv[0]);
    return 1;
  }
  std::string ifname = argv[1];
  int pin = decimal(argv[2]);
  int polarity = decimal(argv[3]);
  for (;;) run_pin_actions(pin, beep_step(first_station_snr(ifname), polarity));
}

int ledtracking_main(int argc, char** argv) {
  if (argc <= 4) {
    std::fprintf(stderr, "%s <interfacex> <gpio> <polarity> <snr-max>\n", argv[0]);
    return 1;
  }
  std::string ifname = argv[1];
  int pin = decimal(argv[2]);
  int polarity = decimal(argv[3]);
  int snr_max = decimal(argv[4]);
  // 0 stands for no test value, so the measured SNR is used then.
  int test = 0;
  if (argc == 6) {
    test = decimal(argv[5]);
    std::fprintf(stderr, "use testsnr %d\n", test);
  }
  // Lives outside the loop because each pass toggles the level left by the one before.
  int state = 0;
  for (;;) {
    std::optional<int> snr = test != 0 ? std::optional<int>(test) : first_station_snr(ifname);
    run_pin_actions(pin, ledtracking_step(snr, pin, polarity, snr_max, state));
  }
}
