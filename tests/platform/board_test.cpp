// Board facts: the built-in board, a board file over it, and the platform
// answers derived from them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/board.h"
#include "platform/hash.h"
#include "platform/nvram.h"
#include "platform/version.h"
#include "tests/common/sandbox.h"

namespace {

// The first half pins down the built-in board from an empty text, so the second half can tell a
// stated fact from an inherited one. The second text gives no hw_type, and it stays 0.
TEST(Board, FileOverridesOnlyWhatItStates) {
  Board generic = parse_board("");
  EXPECT_EQ(generic.code, BOARD_GENERIC);
  EXPECT_EQ(generic.name, BOARD_GENERIC_NAME);
  EXPECT_EQ(generic.ports, (std::vector<std::string>{"ixp0", "ixp1"}));
  EXPECT_TRUE(generic.partitions.empty());
  EXPECT_FALSE(generic.leds.empty());

  // Blanks around the key and the value are trimmed, so "name = Gateworks Avila GW2355 " yields
  // the bare name. Blanks inside a value count: mtd takes the first word as the index and the
  // whole rest as the name, which keeps "RedBoot config" in one piece.
  Board b = parse_board(
      "# a Kendin board\n"
      "code=11023\n"
      "name = Gateworks Avila GW2355 \n"
      "ports=eth0 eth1\n"
      "mtd=0 RedBoot\n"
      "mtd=5 RedBoot config\n"
      "led=1 7 active_low\n"
      "led=4 8\n"
      "gpio=buzzer 11\n");
  EXPECT_EQ(b.code, 11023);
  EXPECT_EQ(b.name, "Gateworks Avila GW2355");
  EXPECT_EQ(b.hw_type, 0);
  EXPECT_EQ(b.ports, (std::vector<std::string>{"eth0", "eth1"}));
  ASSERT_EQ(b.partitions.size(), 2u);
  EXPECT_EQ(b.partitions[1].index, 5);
  EXPECT_EQ(b.partitions[1].name, "RedBoot config");
  // A board that lists its indicators has only those.
  ASSERT_EQ(b.leds.size(), 2u);
  EXPECT_EQ(b.leds[0].led, 1);
  EXPECT_EQ(b.leds[0].gpio, 7);
  EXPECT_TRUE(b.leds[0].active_low);
  EXPECT_FALSE(b.leds[1].active_low);
  ASSERT_EQ(b.gpios.size(), 1u);
  EXPECT_EQ(b.gpios[0].name, "buzzer");
}

TEST(Board, MalformedLinesAreSkipped) {
  // Each line breaks one rule: a number with a trailing letter, an empty number, a control byte in
  // a name, a negative index or GPIO, a missing field, an unknown flag word, no equals sign, an
  // unknown key. None may leave a partial result, so "12x" must not be read as 12.
  Board b = parse_board(
      "code=12x\n"
      "code=\n"
      "name=evil\x1b[2J\n"
      "mtd=-1 RedBoot\n"
      "mtd=3\n"
      "led=1\n"
      "led=1 2 sideways\n"
      "led=1 -4\n"
      "gpio=reset\n"
      "noequals\n"
      "unknown=1\n");
  Board generic = parse_board("");
  EXPECT_EQ(b.code, generic.code);
  EXPECT_EQ(b.name, generic.name);
  EXPECT_TRUE(b.partitions.empty());
  EXPECT_EQ(b.leds.size(), generic.leds.size());
  EXPECT_EQ(b.gpios.size(), generic.gpios.size());
}

// The router's kernel has every firmware-only packet-filter extension; a
// board states which it has, and a name this program does not know keeps
// the built-in answer.
TEST(Board, NetfilterExtensionsOfTheKernel) {
  std::vector<std::string> all;
  for (const auto& x : kFirmwareNetfilter) all.emplace_back(x.name);
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // A missing key and an empty value differ: the first keeps the built-in list, the second means
  // no extensions. One unknown name discards the whole line, so "TRIGGER bogus" gives the full
  // list and not just TRIGGER.
  const Case cases[] = {
      {"", all},
      {"netfilter=all\n", all},
      {"netfilter=none\n", {}},
      {"netfilter=TRIGGER  webstr\n", {"TRIGGER", "webstr"}},
      {"netfilter=TRIGGER bogus\n", all},
      {"netfilter=\n", {}},
  };
  // The vectors are compared in order, so the built-in answer must follow the order of the table.
  for (const auto& c : cases) EXPECT_EQ(parse_board(c.text).netfilter, c.want) << c.text;

  // The queueing pieces follow the same rule.
  std::vector<std::string> pieces;
  for (const auto& x : kQueueingPieces) pieces.emplace_back(x.name);
  const Case qdiscs[] = {
      {"", pieces},
      {"qdiscs=none\n", {}},
      {"qdiscs=fw connmark sfq\n", {"fw", "connmark", "sfq"}},
      {"qdiscs=fw cake\n", pieces},
  };
  for (const auto& c : qdiscs) EXPECT_EQ(parse_board(c.text).qdiscs, c.want) << c.text;

  // The daemons' dialect: the firmware's unless the board says stock.
  EXPECT_EQ(parse_board("").daemons, DaemonDialect::firmware);
  EXPECT_EQ(parse_board("daemons=stock\n").daemons, DaemonDialect::stock);
  // A later valid line wins over an earlier one.
  EXPECT_EQ(parse_board("daemons=stock\ndaemons=firmware\n").daemons, DaemonDialect::firmware);
  EXPECT_EQ(parse_board("daemons=debian\n").daemons, DaemonDialect::firmware);

  // The checks below hold only for TRIGGER, so the test stops here if the table's first entry
  // changes.
  const NetfilterExtension& trigger = kFirmwareNetfilter[0];
  ASSERT_STREQ(trigger.name, "TRIGGER");
  EXPECT_TRUE(uses_netfilter_extension("-A trigger_out -p tcp -j TRIGGER --trigger-type out", trigger));
  EXPECT_TRUE(uses_netfilter_extension("-j TRIGGER", trigger));
  // Both the option and its target must match as whole words: TRIGGERS is too long, and the "-j"
  // that ends "x-j" is not an option.
  EXPECT_FALSE(uses_netfilter_extension("-A x -j TRIGGERS", trigger));
  EXPECT_FALSE(uses_netfilter_extension("-A x -m comment --comment x-j TRIGGER", trigger));
  EXPECT_FALSE(uses_netfilter_extension("-A FORWARD -i br0 -j trigger_out", trigger));
}

TEST(Board, PlatformAnswers) {
  qntest::Sandbox sb;
  // Declared after the sandbox it refers to, and so destroyed before it.
  qntest::InProcess in{sb};
  // No board file: the generic board, partitions from the kernel's table.
  sb.write("/proc/mtd",
           "dev:    size   erasesize  name\n"
           "mtd0: 00040000 00020000 \"RedBoot\"\n"
           "mtd5: 00001000 00020000 \"RedBoot config\"\n");
  EXPECT_EQ(getMTD("RedBoot config"), 5);
  EXPECT_EQ(getMTD("RedBoot"), 0);
  // Names are matched with their case. Index 0 is a real partition, so a missing one is reported
  // as -1.
  EXPECT_EQ(getMTD("Redboot"), -1);
  EXPECT_EQ(getRouterBrand(), BOARD_GENERIC);
  EXPECT_EQ(nvram_safe_get("QN_BOARD"), BOARD_GENERIC_NAME);
  EXPECT_EQ(getdevicecount(), 0);

  // The same process has already answered for the generic board, so these answers must follow a
  // board file that appears later.
  sb.write(BOARD_FILE, "code=10511\nname=Other\nhw_type=6\nmtd=2 RedBoot\nports=eth4\n");
  EXPECT_EQ(getRouterBrand(), 10511);
  EXPECT_EQ(nvram_safe_get("QN_BOARD"), "Other");
  EXPECT_EQ(check_hw_type(), 6);
  EXPECT_EQ(getMTD("RedBoot"), 2);
  EXPECT_EQ(getMTD("RedBoot config"), -1);  // the file's list replaces the kernel's
  EXPECT_EQ(board_port(0), "eth4");
  EXPECT_EQ(board_port(1), "");

  // Only the two phy entries count as devices; "other" is passed over.
  for (const char* d : {"/sys/class/ieee80211/phy0/x", "/sys/class/ieee80211/phy1/x",
                        "/sys/class/ieee80211/other/x"})
    sb.write(d, "");
  EXPECT_EQ(getdevicecount(), 2);
}

TEST(Board, FirstBootAfterAFlash) {
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
  EXPECT_EQ(check_now_boot(), 1);  // no flash copy yet
  // The check gives 0 once the committed os_version equals this build's revision, and 1 when it
  // differs or is absent.
  nvram_set("os_version", std::to_string(FIRMWARE_REVISION));
  ASSERT_EQ(nvram_commit(), 0);
  EXPECT_EQ(check_now_boot(), 0);
  nvram_set("os_version", "1");  // only the flash copy counts
  EXPECT_EQ(check_now_boot(), 0);
  ASSERT_EQ(nvram_commit(), 0);
  EXPECT_EQ(check_now_boot(), 1);
}

TEST(Digest, StableAndSensitive) {
  // Fixed values: a digest stored by one build must match the next one's.
  EXPECT_EQ(hash_string(""), "cbf29ce484222325");
  EXPECT_EQ(hash_string(" 80862922 "), hash_string(" 80862922 "));
  EXPECT_NE(hash_string(" 80862922 "), hash_string(" 80862923 "));
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
  sb.write("/proc/bus/usb/devices", "T: Bus=01\n");
  EXPECT_EQ(hash_file_string("/proc/bus/usb/devices"), hash_string("T: Bus=01\n"));
  EXPECT_EQ(hash_file_string("/proc/bus/usb/none"), "");
}

TEST(Digest, Md5KnownAnswers) {
  auto hex = [](std::string_view text) {
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from turning negative, and the padding keeps two
    // digits for each byte: 0x04 becomes "04".
    for (unsigned char b : md5_digest(text)) out += fmt::format("{:02x}", b);
    return out;
  };
  EXPECT_EQ(hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
