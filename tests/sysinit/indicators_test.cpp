// Security indicators, the LED wiring and the pin tools.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/leds.h"
#include "platform/stations.h"
#include "sysinit/indicators.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

// The level each pin was last driven to, from the trace.
std::map<int, int> pin_levels(const qntest::Sandbox& sb) {
  // Later writes overwrite earlier ones, so the map ends with each pin's final level. A pin that
  // was never driven has no entry.
  std::map<int, int> out;
  const std::string pre = "write /sys/class/gpio/gpio";
  for (const auto& l : sb.trace_lines({"write"})) {
    // The prefix ends in "gpio/gpio", so the "write /sys/class/gpio/export 5" line fails the match
    // and never reaches the number parsing below.
    if (l.rfind(pre, 0) != 0) continue;
    size_t slash = l.find('/', pre.size());
    // For "write /sys/class/gpio/gpio5/value 0" this takes "5" between the prefix and the next
    // slash, and rest becomes "value 0". Writing high or low to direction makes the pin an output
    // and sets its level at once, so it counts like a value write.
    int pin = std::stoi(l.substr(pre.size(), slash - pre.size()));
    std::string rest = l.substr(slash + 1);
    if (rest == "direction high" || rest == "value 1") out[pin] = 1;
    if (rest == "direction low" || rest == "value 0") out[pin] = 0;
  }
  return out;
}

// Two radios; the security indicators on pins 20 (lit high) and 21 (lit
// low).
void two_radio_board(const qntest::Sandbox& sb) {
  sb.write("/etc/board", "led=17 20\nled=18 21 active_low\n");
  sb.write("/sys/class/ieee80211/phy0/index", "0\n");
  sb.write("/sys/class/ieee80211/phy1/index", "1\n");
}

// Pin 21 is active low, so its expected numbers read the other way round: 0, 1 means both
// indicators are dark, and 0, 0 means only the second radio's is lit. The akm setting is matched
// by whole words, which is why "wepx" lights nothing.
TEST(SesLedControl, SecuredInterfacesLightTheirRadiosIndicator) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    int pin20;  // 1: indicator 17 lit
    int pin21;  // 0: indicator 18 lit
  };
  const Case cases[] = {
      {"open radios", {{"wlan0_mode", "ap"}, {"wlan1_mode", "ap"}}, 0, 1},
      {"wpa2 access point", {{"wlan0_mode", "ap"}, {"wlan0_akm", "psk2"}}, 1, 1},
      {"wep as a whole value", {{"wlan1_mode", "wdsap"}, {"wlan1_akm", "wep"}}, 0, 0},
      {"mixed words", {{"wlan0_mode", "ap"}, {"wlan0_akm", "psk psk2"}}, 1, 1},
      {"no secure word", {{"wlan0_mode", "ap"}, {"wlan0_akm", "disabled wepx"}}, 0, 1},
      {"station is not counted", {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}}, 0, 1},
      {"secured virtual interface of the second radio",
       {{"wlan1_mode", "sta"}, {"wlan1_vifs", "wlan1.1"}, {"wlan1.1_akm", "wpa3"}}, 0, 0},
      {"disabled radio ignores its virtual interfaces",
       {{"wlan0_net_mode", "disabled"}, {"wlan0_mode", "ap"}, {"wlan0_akm", "psk2"},
        {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "psk2"}},
       0, 1},
  };
  // A new sandbox for each case keeps one case's settings and trace out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qntest::Sandbox sb;
    two_radio_board(sb);
    for (const auto& [k, v] : c.settings) sb.set(k, v);
    EXPECT_EQ(sb.service({"ses_led_control", "start"}).status, 0);
    auto levels = pin_levels(sb);
    EXPECT_EQ(levels[20], c.pin20);
    EXPECT_EQ(levels[21], c.pin21);
  }
}

// The first enable exports the pin and sets direction and level in one write. The disable that
// follows in the same sandbox finds the pin set up and writes only its value.
TEST(Gpio, DrivesAndReadsPins) {
  qntest::Sandbox sb;
  auto r = sb.service({"gpio", "main", "enable", "5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  sb.service({"gpio", "main", "disable", "5"});
  EXPECT_EQ(sb.trace_lines({"write"}), (Lines{"write /sys/class/gpio/export 5",
                                              "write /sys/class/gpio/gpio5/direction high",
                                              "write /sys/class/gpio/gpio5/value 0"}));
  // With the trace emptied, the checks below see only what blink and init do: both verbs exit with
  // 0 and touch no pin.
  sb.clear_trace();
  r = sb.service({"gpio", "main", "blink", "5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(sb.trace(), "");
  EXPECT_EQ(sb.service({"gpio", "main", "init", "5"}).status, 0);
  EXPECT_EQ(sb.trace(), "");
}

TEST(PinTools, WrongArgumentCountsGiveUsage) {
  qntest::Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    const char* usage;
  };
  const Case cases[] = {
      {{"gpio", "main", "enable"}, "gpio <poll | enable | disable> <pin>\n"},
      {{"beep", "main", "wlan0", "3"}, "beep <interface> <gpio> <polarity>\n"},
      {{"ledtracking", "main", "wlan0", "3", "0"},
       "ledtracking <interfacex> <gpio> <polarity> <snr-max>\n"},
  };
  for (const auto& c : cases) {
    auto r = sb.service(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.usage);
  }
}

PinAction say(const std::string& t) { return {PinAction::Say, 0, t}; }
PinAction set(long v) { return {PinAction::Set, v, ""}; }
PinAction sleep_us(long us) { return {PinAction::Sleep, us, ""}; }

// The expected interval in milliseconds fits 2046 - 66 * snr: 30 gives 66, 0 gives 2046, and 31
// would give 0, so that value is a steady tone without a pause. Sleeps are in microseconds. The
// second argument is the polarity; with 1 the two levels swap.
TEST(Beep, IntervalFollowsTheSignal) {
  EXPECT_EQ(beep_step(30, 0), (PinActions{say("snr is 30, beep interval 66\n"), set(1),
                                          sleep_us(66000), set(0), sleep_us(66000)}));
  EXPECT_EQ(beep_step(0, 1), (PinActions{say("snr is 0, beep interval 2046\n"), set(0),
                                         sleep_us(2046000), set(1), sleep_us(2046000)}));
  EXPECT_EQ(beep_step(31, 0), (PinActions{say("snr perfect, full beep (31)\n"), set(1)}));
  EXPECT_EQ(beep_step(-3, 0), (PinActions{say("snr is -3, invalid\n")}));
  EXPECT_EQ(beep_step(std::nullopt, 0),
            (PinActions{say("not associated, wait 5 seconds\n"), sleep_us(5000000)}));
}

// The state variable carries the blink phase from call to call, so the order of these calls
// matters: the first sets 1, the second 0, the third 1 again. The sleep is half the computed
// interval, so 563 ms becomes 281500 microseconds.
TEST(Ledtracking, BlinksFasterTheBetterTheLink) {
  int state = 0;
  // snr_max 60: snr_min 10; at or below it the half-period is 500 ms
  EXPECT_EQ(ledtracking_step(10, 7, 0, 60, state),
            (PinActions{say("else\n"), sleep_us(500000), set(1), say("7,1\n")}));
  EXPECT_EQ(ledtracking_step(4, 7, 0, 60, state),
            (PinActions{say("else\n"), sleep_us(500000), set(0), say("7,0\n")}));
  // halfway: 1000 - 25*875/50 = 563
  EXPECT_EQ(ledtracking_step(35, 7, 0, 60, state),
            (PinActions{say("else\n"), sleep_us(281500), set(1), say("7,1\n")}));
  // at the top the pin holds the polarity value with 50 ms pauses
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ledtracking_step(60, 7, 0, 60, state),
              (PinActions{say("snr >= snr_max - snr_min\n"), sleep_us(50000), set(0),
                          say("7,0\n")}));
  EXPECT_EQ(ledtracking_step(-1, 7, 0, 60, state), (PinActions{say("snr is -1, invalid\n")}));
  // degenerate and extreme limits neither divide by zero nor overflow
  EXPECT_EQ(ledtracking_step(5, 7, 1, 0, state)[1], sleep_us(50000));
  EXPECT_EQ(ledtracking_step(2147483647, 7, 1, -2147483647, state)[1], sleep_us(50000));
  // just below a top near the int limit: 1000 - 1789569705*875/1789569706 = 126,
  // a product past 32 bits
  EXPECT_EQ(ledtracking_step(2147483646, 7, 1, 2147483647, state)[1], sleep_us(63000));
}

TEST(PinTools, ActionsReachThePinAndTheClock) {
  qntest::Sandbox sb;
  {
    // The guard lives only for this block, and the trace is read after it ends. A signal of 29
    // gives 2046 - 66 * 29 = 132, and the trace shows sleeps in milliseconds, not in the
    // microseconds of the action.
    qntest::InProcess in{sb};
    run_pin_actions(4, beep_step(29, 0));
  }
  EXPECT_EQ(sb.trace_lines({"write", "sleep"}),
            (Lines{"write /sys/class/gpio/export 4", "write /sys/class/gpio/gpio4/direction high",
                   "sleep 132", "write /sys/class/gpio/gpio4/value 0", "sleep 132"}));
}

TEST(Stations, SignalToNoiseFromTheDriver) {
  qntest::Sandbox sb;
  // The fake picks its answer by the third argument, and by the fourth for a station dump. The
  // survey lists two frequencies with different noise, so the reader has to find the one marked as
  // in use.
  sb.add_fake("iw",
              "case \"$3\" in\n"
              "station) if [ \"$4\" = dump ]; then\n"
              "  printf 'Station 00:11:22:33:44:55 (on wlan0)\\n\\tsignal:  \\t-48 [-50] dBm\\n"
              "Station 66:77:88:99:aa:bb (on wlan0)\\n'\n"
              "  else printf '\\tinactive time:\\t10 ms\\n\\tsignal:  \\t-48 [-50] dBm\\n'; fi;;\n"
              "survey) printf 'frequency:\\t\\t\\t2412 MHz\\n\\tnoise:\\t-80 dBm\\n"
              "frequency:\\t\\t\\t2437 MHz [in use]\\n\\tnoise:\\t\\t\\t\\t-92 dBm\\n';;\n"
              "esac\n");
  qntest::InProcess in{sb};
  std::vector<std::string> macs;
  EXPECT_EQ(getassoclist("wlan0", macs), 2);
  EXPECT_EQ(macs, (std::vector<std::string>{"00:11:22:33:44:55", "66:77:88:99:aa:bb"}));
  // Kind 1 returns the signal before the brackets, -48 and not -50. Kind 2 returns the noise of
  // the frequency in use, -92, not the -80 that is listed first.
  EXPECT_EQ(getWifiInfo("wlan0", macs[0], 1), -48);
  EXPECT_EQ(getWifiInfo("wlan0", macs[0], 2), -92);
}

// The first indicator is active low, so switching it on drives pin 8 low. The fourth is switched
// on and then off: the first use exports pin 9, the second only writes its value. An indicator
// without a led line leaves no trace.
TEST(LedControl, BoardWiringAndPolarity) {
  qntest::Sandbox sb;
  sb.write("/etc/board", "led=1 8 active_low\nled=4 9\n");
  {
    qntest::InProcess in{sb};
    led_control(LED_DIAG, LED_ON);
    led_control(LED_WAN, LED_ON);
    led_control(LED_WAN, LED_OFF);
    led_control(LED_WLAN, LED_ON);  // not wired on this board
  }
  EXPECT_EQ(sb.trace_lines({"write"}),
            (Lines{"write /sys/class/gpio/export 8", "write /sys/class/gpio/gpio8/direction low",
                   "write /sys/class/gpio/export 9", "write /sys/class/gpio/gpio9/direction high",
                   "write /sys/class/gpio/gpio9/value 0"}));
}

}  // namespace
