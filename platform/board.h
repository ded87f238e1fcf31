// Facts about the board the firmware runs on: its code and name, its
// on-chip Ethernet ports, its flash partitions, its indicator wiring and
// its named GPIO pins.
//
// They all come from one text file, /etc/board (a router path, so a sandbox
// fixture sets it as $QUENLIT_ROOT/etc/board). Without that file, or for
// every fact it does not state, the built-in generic two-port board holds.
// docs/boot.md describes the file. The file is read afresh on every call;
// it is small and never changes while the router runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the board facts live.
inline constexpr const char* BOARD_FILE = "/etc/board";

// An indicator: `led` is the number given to led_control, `gpio` the pin
// that drives it. With `active_low` the indicator is lit when the pin reads
// 0.
struct BoardLed {
  int led = -1;
  int gpio = -1;
  bool active_low = false;
};

struct BoardPartition {
  int index = -1;     // n of /dev/mtdblock/<n>
  std::string name;   // "RedBoot", "RedBoot config", ...
};

// A pin with a role ("reset", "buzzer", ...).
struct BoardGpio {
  std::string name;
  int pin = -1;
};

// A radio of the board, as its driver reports it. On a router this is what
// the wireless library learns from the driver; a board file states it for
// the radios of a board (and for the fixture boards of the sandbox).
struct BoardRadio {
  int index = -1;            // N of wlanN
  std::string driver;        // "ath9k", "ath10k", "mt76", ...; "legacy" is not mac80211
  int phy = -1;              // P of phyP (-1: the same as N)
  bool band2g = true;        // 2.4 GHz
  bool band5g = false;       // 5 GHz
  int tx_chains = 1;         // bitmasks of the chains the hardware has
  int rx_chains = 1;
  std::string mac;           // the radio's own address ("" unknown)
  std::vector<std::string> caps;  // capability words (docs/wireless.md)
  int autochannel = 0;       // what automatic channel selection picks (MHz), 0: it fails
};

// A packet-filter extension of the router's own kernel that a stock Linux
// kernel and its iptables lack, and the words by which a rule uses it. This
// table is the one place that names them: the board fact `netfilter` says
// which of them the kernel has, and the rule writer leaves out the rules
// that need one it lacks.
struct NetfilterExtension {
  const char* name;  // as the board file names it
  const char* use;   // the words of a rule that need it
};
inline constexpr NetfilterExtension kFirmwareNetfilter[] = {
    {"TRIGGER", "-j TRIGGER"},                // port triggers
    {"webstr", "-m webstr"},                  // web content, host and URL filters
    {"layer7", "-m layer7"},                  // protocol detection
    {"ipp2p", "-m ipp2p"},                    // peer-to-peer detection
    {"IMQ", "-j IMQ"},                        // the shaper's intermediate queues
    {"mac-destination", "--mac-destination"}, // the mac match's destination side
};

// A piece of the kernel's traffic control that the shaper can use and that
// not every kernel has: schedulers and leaf queues beyond htb, the ways of
// sending a packet to the class its mark names, and the action that gives
// an arriving packet its connection's mark. This table is the one place
// that names them: the board fact `qdiscs` says which the kernel has, and
// the shaper chooses among those (docs/qos.md). htb, ingress, mirred and
// ifb are in every kernel that shapes at all and are not listed.
struct QueueingPiece {
  const char* name;  // as the board file names it
  const char* use;   // what the shaper does with it
};
inline constexpr QueueingPiece kQueueingPieces[] = {
    {"hfsc", "the scheduler of qos_type 1"},
    {"sfq", "the default leaf queue"},
    {"codel", "a leaf queue of svqos_aqd"},
    {"fq_codel", "a leaf queue of svqos_aqd"},
    {"pie", "a leaf queue of svqos_aqd"},
    {"u32mark", "u32 match mark: a class's filter by the packet mark"},
    {"fw", "the fw classifier: a class's filter by the packet mark"},
    {"bpf", "the bpf classifier: a class's filter by the packet mark, in bytecode"},
    {"connmark", "tc's connmark action: arriving packets get their connection's mark"},
};

// True when a rule (a line of the rule file, or the words of an iptables
// command joined by blanks) uses `ext`: its words appear as whole words.
bool uses_netfilter_extension(std::string_view rule, const NetfilterExtension& ext);

// A line that only the router's own build of a daemon reads, and what the
// stock build of the same daemon (a distribution's) reads in its place. A
// board whose daemons are stock (the board fact `daemons=stock`) gets the
// stock form of each, or no line where there is none: ConfFile::dialect()
// takes one of these tables. A line is the item when, past its leading
// blanks, it starts with `item` followed by the line's end, "=" or a blank.
// These tables are the one place that names the firmware's own items.
struct FirmwareItem {
  const char* item;   // a key ("signal_stay"), a first word ("mppc") or a line's start
  const char* stock;  // the line past its leading blanks that stands for it; nullptr: none
};
// The authenticator of the mac80211 radios, and of the legacy radios.
inline constexpr FirmwareItem kFirmwareHostapd[] = {
    {"dynamic_ht40", nullptr},      // the firmware's own 20/40 MHz coexistence switch
    {"frequency", nullptr},         // the channel as MHz (the stock reader takes channel=)
    {"signal_connect", nullptr},    // the weak-client eviction: the level to join,
    {"signal_stay", nullptr},       // the level to stay,
    {"signal_poll_time", nullptr},  // how often it is measured
    {"signal_strikes", nullptr},    // and how many low readings evict
    {"driver=madwifi", nullptr},    // the legacy radio's driver: stock has none, its default holds
};
// The supplicant, in every file; ad-hoc and mesh files carry these.
inline constexpr FirmwareItem kFirmwareSupplicant[] = {
    {"htmode", nullptr},  // the firmware's fixed HT mode of an ad-hoc or mesh cell
    {"noscan", nullptr},  // the firmware's mesh join without a scan
};
// The supplicant's file of a mesh point: the firmware's takes a pre-shared
// key there, the stock one the same passphrase as SAE.
inline constexpr FirmwareItem kFirmwareMeshPoint[] = {
    {"key_mgmt=WPA-PSK", "key_mgmt=SAE"},
};
// pppd: the firmware's compression and encryption patch, its secrets-file
// option and the place of its PPPoE plugin.
inline constexpr FirmwareItem kFirmwarePppd[] = {
    {"plugin /usr/lib/rp-pppoe.so", "plugin rp-pppoe.so"},  // in the stock plugin directory
    {"mppe required,stateless", "require-mppe"},            // stateless is the stock default
    {"mppe", nullptr},                                      // any other word list
    {"mppc", nullptr},
    {"nomppc", nullptr},
    {"lzs", nullptr},
    {"nolzs", nullptr},
    {"ms-ignore-domain", nullptr},
    {"chap-secrets", nullptr},  // stock reads /etc/ppp/chap-secrets (docs/image.md)
};
// openvpn: the firmware's obfuscation patch. (Its PKCS#12 bundle, kept as
// the setting's base64 text, is written decoded on a stock board: the stock
// reader takes the binary file; see openvpn_pkcs12_file().)
inline constexpr FirmwareItem kFirmwareOpenvpn[] = {
    {"scramble", nullptr},
};
// The DHCPv6 client: raw options (authentication, client identifier,
// vendor and user class) are the firmware build's own.
inline constexpr FirmwareItem kFirmwareDhcp6c[] = {
    {"send raw-option", nullptr},
};
// The dynamic DNS client: the firmware's build is given `forced-update = 0`
// for `ddns_force` 0. The stock build takes the 0 seconds literally, as an
// update forced at every check (each period of ten minutes), which a
// provider counts as abuse; without the line its own default of 30 days
// holds.
inline constexpr FirmwareItem kFirmwareInadyn[] = {
    {"forced-update = 0", nullptr},
};

// Which build of the daemons reads the generated files.
enum class DaemonDialect { firmware, stock };

struct Board {
  int code = 0;              // what getRouterBrand answers
  std::string name;          // stored in QN_BOARD
  int hw_type = 0;           // what check_hw_type answers
  std::vector<std::string> ports;  // on-chip Ethernet ports, port 0 first
  // Flash partitions; when the file lists none, the kernel's table
  // (/proc/mtd) is used.
  std::vector<BoardPartition> partitions;
  std::vector<BoardLed> leds;
  std::vector<BoardGpio> gpios;
  std::vector<BoardRadio> radios;  // radio 0 first; empty: none stated
  // Physical switch port of each of the web interface's ports 0..5 (5 is
  // the CPU port); in order when the board file does not say.
  std::vector<int> switch_ports;
  // The firmware-only packet-filter extensions (kFirmwareNetfilter names)
  // the kernel has: all of them on the router's own kernel, none on a
  // stock kernel (a lab board says `netfilter=none`).
  std::vector<std::string> netfilter;
  // The queueing pieces (kQueueingPieces names) the kernel has: all of
  // them on the router's own kernel.
  std::vector<std::string> qdiscs;
  // The daemons' own build: the firmware's (the router's image) or the
  // stock builds of a distribution (`daemons=stock`, a lab board).
  DaemonDialect daemons = DaemonDialect::firmware;
};

// Code and name of the built-in generic two-port board.
inline constexpr int BOARD_GENERIC = 0;
inline constexpr const char* BOARD_GENERIC_NAME = "Generic two-port board";

// The facts of this board (the file merged over the built-in board).
Board board_facts();
// Parses the text of a board file over the built-in board. Lines that do
// not parse are skipped; a value holding a control character is refused,
// so a fact can never reach a generated file as more than one line.
Board parse_board(std::string_view text);

// The physical switch port of the web interface's ports 0..5: the board
// fact `switchports=<six numbers>`, else 0 1 2 3 4 5.
std::vector<int> getPortMapping();
// Whether the kernel has the firmware-only packet-filter extension `name`.
bool board_has_netfilter(std::string_view name);
// Whether the kernel has the queueing piece `name` (kQueueingPieces).
bool board_has_qdisc(std::string_view name);
// Whether the generated files are read by the stock builds of the daemons.
bool board_stock_daemons();
// The text of a generated file as the stock daemons read it: each line of
// one of the tables in its stock form, or left out (one log line under
// `tag` per item left out). The text as it stands on a firmware board.
std::string daemon_dialect_text(std::string_view text,
                                const std::vector<std::span<const FirmwareItem>>& tables,
                                std::string_view tag);
// The board code. Also keeps the setting QN_BOARD equal to the board name
// (written only when it differs), as the boot sequences read the name from
// there.
int getRouterBrand();
// The name of the board, as in QN_BOARD.
std::string board_name();
// The n of /dev/mtdblock/<n> of the partition with exactly that name; -1
// when the board has none.
int getMTD(std::string_view name);
// Port i of the board ("" when it has fewer ports).
std::string board_port(size_t i);
// Number of radios: those the board file lists, otherwise the wireless
// devices the kernel registered (/sys/class/ieee80211/phy*).
int getdevicecount();
// The hardware type code of the board.
int check_hw_type();
// Non-zero at the first boot after a new firmware was written: the
// settings' flash copy is missing or was saved by another firmware revision
// (its os_version differs from this build's).
int check_now_boot();
// The wiring of indicator `led`; nullopt when the board has none.
std::optional<BoardLed> board_led(int led);
