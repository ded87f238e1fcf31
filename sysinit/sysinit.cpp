// Platform initialisation of the network-processor boards: device nodes,
// drivers (detected wired ones, Atheros radios, the on-chip ports), MAC
// addresses from the boot loader's flash, board drivers and indicators.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/board.h"
#include "platform/hash.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "sysinit/boot.h"
#include "wireless/wireless.h"

namespace {

// Tried in this order by detect_drivers. A driver stays only if it adds an eth interface, so when
// two names can serve one card the earlier one wins. Removing a name also stops a stored
// `pcidrivers` entry of that name from being loaded.
constexpr const char* kPciDrivers[] = {
    "hv_netvsc", "vmxnet3", "virtio_net", "3c574_cs", "3c589_cs", "3c59x", "8139cp", "8139too",
    "8390", "acenic", "altera_tse", "alx", "amd8111e", "atl1", "atl1c", "atl1e", "atl2",
    "axnet_cs", "be2net", "bna", "bnx2x", "bnxt_en", "cassini", "cnic", "cpsw_ale", "de2104x",
    "de4x5", "dl2k", "dmfe", "dnet", "e100", "e1000", "e1000e", "e1000gcu", "e1000gbe",
    "ec_bhf", "enc28j60", "encx24j600-regmap", "encx24j600", "enic", "epic100", "et131x",
    "ethoc", "fealnx", "fm10k", "fmvj18x_cs", "forcedeth", "genet", "hamachi", "hp100", "i40e",
    "i40evf", "igb", "igc", "igbvf", "ipg", "ixgb", "ixgbe", "jme", "ks8842", "ks8851",
    "ks8851_mll", "ksz884x", "macb", "mlx4_core", "mlx4_en", "myri10ge", "natsemi", "nb8800",
    "ne2k-pci", "netxen_nic", "niu", "nmclan_cs", "ns83820", "pcnet32", "pcnet_cs", "qed",
    "qede", "qla3xxx", "qlcnic", "qlge", "r6040", "r8169", "r8125", "s2io", "samsung-sxgbe",
    "sc92031", "sfc", "sis190", "sis900", "skge", "sk98lin", "smc91c92_cs", "smsc911x",
    "smsc9420", "starfire", "stmmac", "sundance", "sungem", "sunhme", "tehuti", "tg3", "tlan",
    "tulip", "typhoon", "uli526x", "via-rhine", "via-velocity", "vxge", "w5100", "w5300",
    "winbond-840", "xirc2ps_cs", "xircom_cb", "yellowfin",
};

// These names go to insmod, which resolves no dependencies, so the modules they share have to be
// in the kernel before the probe starts.
constexpr const char* kUsbDrivers[] = {
    "asix", "ax88179_178a", "catc", "ch9200", "cx82310_eth", "dm9601", "gl620a", "int51x1",
    "kalmia", "kaweth", "lan78xx", "lg-vl600", "mcs7830", "net1080", "pegasus", "plusb",
    "r8152", "rtl8150", "sierra_net", "smsc75xx", "smsc95xx", "sr9700", "sr9800", "usbnet",
    "zaurus",
};

// Compared as exact text with what sysfs prints, so an entry needs the 0x prefix, four digits and
// lower-case letters to match.
constexpr const char* kAth9kIds[] = {
    "0x0023", "0x0024", "0x0027", "0x0029", "0x002a", "0x002b", "0x002c",
    "0x002d", "0x002e", "0x0030", "0x0031", "0x0032", "0x0033", "0x0034",
    "0x0035", "0x0036", "0x0037", "0x0038", "0x000b", "0xabcd",
};

// No id stands in both tables, but a board with one card of each kind sets both flags in
// start_sysinit and gets both driver families.
constexpr const char* kAthIds[] = {
    "0x001b", "0x0013", "0x0207", "0x0007", "0xff16", "0x0012", "0x1014",
    "0x101a", "0x0015", "0x0016", "0x0017", "0x0018", "0x0019", "0x001a",
    "0x018a", "0x001c", "0x001d", "0x9013", "0xff1a",
};

template <size_t N>
bool listed(const char* const (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The digest text of the PCI list: " <id> " per device, the second field
// of each line in lower-case hexadecimal, at most 511 characters.
std::optional<std::string> pci_digest_text(std::string_view path) {
  auto content = sys::read_file(path);
  if (!content) return std::nullopt;
  std::string text;
  for (std::string_view raw : split_lines(*content)) {
    std::string line(raw.substr(0, 511));
    auto fields = foreach_words(line);
    if (fields.size() < 2) continue;
    char* end = nullptr;
    unsigned long id = std::strtoul(fields[1].c_str(), &end, 16);
    // A line whose second field is no number names no device.
    if (end == fields[1].c_str() || *end != '\0') continue;
    // Two devices 168c0029 and 8086100e give " 168c0029  8086100e ". The order of the lines
    // counts, and leading zeros of an id are lost. With eight-digit ids 51 devices fill 510
    // characters, so later ones hardly change the digest.
    text = fmt::format("{} {:x} ", text, id);
    if (text.size() > 511) text.resize(511);
  }
  // A readable list without a usable line gives an empty text rather than nullopt, and the caller
  // hashes it like any other.
  return text;
}

int eth_count() { return static_cast<int>(foreach_words(getIfList("eth")).size()); }

// Returns the tool's exit status, 0 for success. modprobe also loads what the module depends on;
// insmod loads just the one module.
int load_module(const std::string& m, bool use_insmod) {
  return use_insmod ? eval_va("insmod", m) : eval_va("modprobe", m);
}

// Needs the same `use_insmod` as the load: modprobe -r also removes dependencies that have become
// unused, while rmmod leaves them.
void unload_module(const std::string& m, bool use_insmod) {
  if (use_insmod)
    eval_va("rmmod", m);
  else
    eval_va("modprobe", "-r", m);
}

// Wireless devices the kernel registered: entries phy<i> of
// /sys/class/ieee80211 that carry an index.
int radio_count() {
  auto names = sys::list_dir("/sys/class/ieee80211");
  if (!names) return 0;
  int n = 0;
  for (const auto& name : *names) {
    if (name.rfind("phy", 0) != 0) continue;
    auto idx = sys::read_file("/sys/class/ieee80211/" + name + "/index");
    if (!idx) continue;
    char* end = nullptr;
    // A leading number is enough, because sysfs ends the value with a line break.
    std::strtol(idx->c_str(), &end, 10);
    if (end != idx->c_str()) ++n;
  }
  return n;
}

std::string mac_text(std::string_view bytes) {
  // The step through unsigned char keeps bytes from 0x80 up positive. Where char is signed, 0x8C
  // would otherwise print as FFFFFF8C. The caller must pass at least six bytes.
  auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", b(0), b(1), b(2), b(3), b(4),
                     b(5));
}

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Interface names of the two on-board ports. An empty name means there is no such port, and the
// helpers below skip it.
struct Ports {
  std::string p0, p1;
};

void ports_ifconfig(const Ports& p, const char* state) {
  for (const auto* port : {&p.p0, &p.p1})
    if (!port->empty()) eval_va("ifconfig", *port, "0.0.0.0", state);
}

// The first port's MAC is the router's base address.
void store_base_mac(const std::string& mac) {
  nvram_set("et0macaddr_safe", mac);
  nvram_set("et0macaddr", mac);
}

// Sets the ports' MACs from the six bytes at the two offsets of a flash
// image. Bytes past the end of the image are no address: that port keeps
// the one it has.
void macs_from_flash(const std::string& image, size_t off0, size_t off1, const Ports& p) {
  // The ports go down first because many drivers refuse a new hardware address while the interface
  // is up. They come up again at the end even if the image held no address.
  ports_ifconfig(p, "down");
  // The sum stands on the offset's side because `size() - 6` would wrap around for a short image.
  // Offset 1058 needs at least 1064 bytes.
  if (image.size() >= off0 + 6) {
    std::string mac = mac_text(std::string_view(image).substr(off0, 6));
    std::fprintf(stderr, "configure IXP0 to %s\n", mac.c_str());
    // The base address is stored even when the board has no first port. The second port's address
    // goes to the interface alone, not to a setting.
    store_base_mac(mac);
    if (!p.p0.empty()) sys::if_set_hwaddr(p.p0, mac);
  }
  if (image.size() >= off1 + 6) {
    std::string mac = mac_text(std::string_view(image).substr(off1, 6));
    std::fprintf(stderr, "configure IXP1 to %s\n", mac.c_str());
    if (!p.p1.empty()) sys::if_set_hwaddr(p.p1, mac);
  }
  ports_ifconfig(p, "up");
}

std::optional<std::string> read_partition(std::string_view name) {
  int n = getMTD(name);
  if (n < 0) return std::nullopt;
  return sys::read_file(fmt::format("/dev/mtdblock/{}", n));
}

// Reads the address back from the interface, so the settings follow what the port really uses, in
// the same upper case as mac_text. Without a port or an address they stay as they are.
void store_port0_mac(const Ports& p) {
  if (p.p0.empty()) return;
  std::string mac = sys::if_hwaddr(p.p0);
  if (!mac.empty()) store_base_mac(upper(mac));
}

}  // namespace

std::span<const char* const> pci_net_drivers() { return kPciDrivers; }

// Compares a digest of the bus list with the stored one. If they agree, the stored drivers are
// loaded without probing; if not, each candidate is loaded in turn and kept only when a new eth
// interface appears. An unreadable list returns 0 and leaves the settings alone.
int detect_drivers(std::string_view list_path, std::string_view state_key,
                   std::string_view drivers_key, std::span<const char* const> candidates,
                   bool use_insmod) {
  std::string digest;
  // The PCI list also names the driver bound to each device, so a hash of the whole file would
  // change once a driver is loaded. Just the ids are hashed here.
  if (list_path == "/proc/bus/pci/devices") {
    auto text = pci_digest_text(list_path);
    if (!text) return 0;
    digest = hash_string(*text);
  } else {
    digest = hash_file_string(list_path);
  }
  if (digest.empty()) return 0;

  if (nvram_match(state_key, digest)) {
    std::string drivers = nvram_safe_get(drivers_key);
    // The same hardware was probed before and no driver was kept, so the slow probe is not
    // repeated.
    if (drivers.empty()) return 0;
    for (const auto& m : foreach_words(drivers)) {
      // The list holds what an earlier probe kept, so only candidates; any
      // other word (an option, a path to a module file) is not loaded.
      if (std::find(candidates.begin(), candidates.end(), m) == candidates.end()) {
        qn_loginfo("sysinit", "ignoring %s entry that is no known driver\n",
                   std::string(drivers_key));
        continue;
      }
      load_module(m, use_insmod);
    }
    // Reports that a driver list was stored, whether or not its modules loaded this time.
    return 1;
  }

  int result = 0;
  int n = eth_count();
  nvram_unset(drivers_key);
  std::string kept;
  for (const char* c : candidates) {
    std::string m = c;
    if (load_module(m, use_insmod) != 0) {
      unload_module(m, use_insmod);
      continue;
    }
    int now = eth_count();
    // With two interfaces present, a driver that raises the count to three is kept and three
    // becomes the new mark. The next candidate must reach four, so it gets no credit for the
    // earlier one's interface.
    if (now > n) {
      kept += kept.empty() ? m : " " + m;
      nvram_set(drivers_key, kept);
      result = 1;
      n = now;
    } else {
      unload_module(m, use_insmod);
    }
  }
  // Stored after the last candidate, so a probe that is cut short leaves the old digest and the
  // next run probes again.
  nvram_set(state_key, digest);
  nvram_commit();
  return result;
}

int detect_net_drivers() {
  int pci = detect_drivers("/proc/bus/pci/devices", "pci_detected", "pcidrivers", kPciDrivers,
                           false);
  // Loaded ahead of the USB probe because its candidates go through insmod. The core modules stand
  // before those that build on them.
  insmod("usb-common nls_base usbcore usbnet cdc_ether cdc_ncm dcd-wdm");
  int usb = detect_drivers("/proc/bus/usb/devices", "usb_detected", "usbdrivers", kUsbDrivers,
                           true);
  return pci | usb;
}

// Overwrites both digests so that the comparison in detect_drivers fails and every candidate is
// tried again, even on unchanged hardware.
int start_detectdrivers() {
  nvram_set("usb_detected", "0");
  nvram_set("pci_detected", "0");
  detect_net_drivers();
  return 0;
}

// Looks at function 0 on bus 0 only, for example 0000:00:0a.0 for the slot "0a.0". Taking the
// first word drops the line break of sysfs, which would spoil the exact comparison in listed. An
// empty result means no device.
std::string probe_atheros_slot(std::string_view slot) {
  auto content = sys::read_file(fmt::format("/sys/bus/pci/devices/0000:00:{}/device", slot));
  if (!content) return {};
  return foreach_first(*content);
}

// Pairs phy0tpt with generic_4 up to phy3tpt with generic_7. The kernel accepts only a trigger
// that is already registered, so this has to run after the radio drivers are loaded.
void set_phy_led_triggers() {
  for (int i = 0; i < 4; ++i)
    sysprintf("echo %s > /sys/devices/platform/leds-gpio/leds/%s/trigger",
              fmt::format("phy{}tpt", i), fmt::format("generic_{}", i + 4));
}

int start_sysinit() {
  sys::mknod("/dev/gpio", S_IFCHR | 0644, makedev(127, 0));
  sys::mknod("/dev/rtc", S_IFCHR | 0644, makedev(254, 0));
  sys::mknod("/dev/crypto", S_IFCHR | 0644, makedev(10, 70));

  eval_va("mount", "-o", "remount,rw", "/");

  std::fputs("set console loglevel\n", stderr);
  sys::set_console_loglevel(nvram_geti("console_loglevel"));

  std::fputs("try modules for ethernet adapters\n", stderr);
  // Cleared first so that a 1 from an earlier boot does not outlive the adapter. Any detected PCI
  // or USB driver sets it, whatever the make.
  nvram_seti("intel_eth", 0);
  if (detect_net_drivers() != 0) nvram_seti("intel_eth", 1);

  bool ath9k = false, ath = false;
  for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d",
                            "e", "f"}) {
    std::string id = probe_atheros_slot(fmt::format("0{}.0", digit));
    if (id.empty()) continue;
    if (listed(kAth9kIds, id)) ath9k = true;
    if (listed(kAthIds, id)) ath = true;
  }

  if (ath) {
    std::fputs("load ATH 802.11 a/b/g Driver\n", stderr);
    // ath_pci and ath_ahb use symbols of ath_hal, so it has to be loaded before them.
    insmod("ath_hal");
    // The value becomes a module parameter: a blank in it would add
    // another one. Only the driver's own algorithms pass.
    static constexpr std::array<std::string_view, 4> kRateControls = {"amrr", "minstrel", "onoe",
                                                                      "sample"};
    std::string rc = val::setting(
        "sysinit", "rate_control",
        [](std::string_view v) {
          return std::find(kRateControls.begin(), kRateControls.end(), v) != kRateControls.end();
        },
        "a rate control algorithm (amrr, minstrel, onoe, sample)");
    if (!rc.empty()) {
      eval_va("insmod", "ath_pci", "ratectl=" + rc);
      eval_va("insmod", "ath_ahb", "ratectl=" + rc);
    } else {
      insmod("ath_pci");
      insmod("ath_ahb");
    }
  }

  // Counts the ath9k drivers that stayed. It remains 0 without a matching card or with `no_ath9k`
  // set to 1, and the shared wireless modules are then removed.
  int kept = 0;
  if (ath9k) {
    std::fputs("load ATH9K 802.11n Driver\n", stderr);
    // insmod resolves no dependencies, so the order matters: compression and compat modules first,
    // then cfg80211, mac80211 and ath.
    insmod("xxhash zstd_compress zstd_decompress lzo_compress lzo_decompress lz4_compress "
           "lz4_decompress lzma_compress lzma_decompress compat compat_firmware_class cfg80211 "
           "mac80211 ath");
    if (!nvram_match("no_ath9k", "1")) {
      int seen = radio_count();
      // A driver stays when it registered a radio beyond those seen so far.
      auto try_driver = [&](const std::vector<std::string>& argv, const char* module) {
        eval(argv);
        int now = radio_count();
        if (now > seen) {
          seen = now;
          ++kept;
        } else {
          rmmod(module);
        }
      };
      try_driver({"insmod", "ath9k", fmt::format("overdrive={}", nvram_geti("power_overdrive"))},
                 "ath9k");
      try_driver({"insmod", "ath9k_htc"}, "ath9k_htc");
    }
    // The kernel refuses to remove a module in use, so ath goes before the mac80211 and cfg80211
    // it builds on.
    if (kept == 0) rmmod("ath");
    delete_ath9k_devices("");
  }
  if (kept == 0) rmmod("mac80211 cfg80211 compat_firmware_class compat");

  Ports ports{board_port(0), board_port(1)};
  std::fputs("load IXP helper\n", stderr);
  // The three modules go in from the helper through the core to the Ethernet driver, and the ports
  // are brought up only after the last.
  insmod("ixp400th");
  std::fputs("load IXP Core Driver\n", stderr);
  insmod("ixp400");
  std::fputs("load IXP Ethernet Driver\n", stderr);
  insmod("ixp400_eth");
  std::fputs("initialize Ethernet\n", stderr);
  ports_ifconfig(ports, "up");

  std::fputs("Load OCF Drivers\n", stderr);
  insmod("ocf cryptodev");
  std::fputs("Load Sensor Driver\n", stderr);
  insmod("ad7418");

  if (auto config = read_partition("RedBoot config")) macs_from_flash(*config, 1058, 1083, ports);

  int brand = getRouterBrand();
  std::string board = nvram_safe_get("QN_BOARD");
  ports_ifconfig(ports, "up");

  if (brand == 11023) {
    std::fputs("Load SPI Kendin Switch Driver\n", stderr);
    // The bit-banging algorithm comes before the bus driver that uses it, and the switch driver
    // comes last. GW2355 boards have a bus module of their own.
    insmod("spi-algo-bit");
    insmod(board == "Gateworks Avila GW2355" ? "spi-ixp4xx-gw2355" : "spi-ixp4xx");
    insmod("ks8995m");
    sys::sleep_ms(1000);
    writeproc("/proc/driver/KS8995M", "R01=01");
  }

  std::fputs("Detect additional Device capabilities\n", stderr);
  // The size check covers the four marker bytes only; macs_from_flash checks the addresses behind
  // them itself.
  if (auto redboot = read_partition("RedBoot"); redboot && redboot->size() >= 0x1f804) {
    const auto* w = reinterpret_cast<const unsigned char*>(redboot->data() + 0x1f800);
    // Assembled byte by byte, so 20 02 11 03 gives 0x20021103 on either byte order. The addresses
    // found here replace those from "RedBoot config", which were set earlier.
    std::uint32_t magic = (std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) |
                          (std::uint32_t{w[2]} << 8) | std::uint32_t{w[3]};
    if (magic == 0x20021103) {
      std::fputs("Compex WP188 detected\n", stderr);
      macs_from_flash(*redboot, 0x1f810, 0x1f818, ports);
    }
  }

  if (board == "ADI Engineering Pronghorn Metro") {
    std::fputs("Pronghorn Metro detected\n", stderr);
    eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "0", "-r", "npe_eth0_esa");
    eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "1", "-r", "npe_eth1_esa");
    store_port0_mac(ports);
  }
  // Runs for every board, after all the steps that may change the address, so the stored base
  // address is the one port 0 ends up with.
  store_port0_mac(ports);

  if (board == "Gateworks Avila GW2348-4" || board == "Gateworks Cambria GW2358-4" ||
      board == "Gateworks Avila GW2355" || board == "Gateworks Avila GW2345") {
    std::fputs("Load CF Card Driver\n", stderr);
    insmod("scsi_mod scsi_wait_scan sd_mod libata pata_ixp4xx_cf");
  }

  std::fputs("Load Hardware Watchdog\n", stderr);
  insmod("ixp4xx_wdt");
  std::fputs("blink led\n", stderr);
  eval_va("ledtool", "4", "1");
  std::fputs("Enable Watchdog\n", stderr);
  sys::set_clock(0);

  nvram_set("wl0_ifname", "wlan0");
  nvram_set("use_crypto", "0");

  // Unpacks over the root directory and replaces files of the same name, which needs the
  // read-write remount from the start of this function.
  eval_va("/bin/tar", "-xzf", "/dev/mtdblock/4", "-C", "/");

  if (sys::exists("/tmp/nvram/nvram.db")) {
    eval_va("/usr/sbin/convertnvram");
    // The erase has to come before the commit, which writes the settings to flash again; the other
    // way round they would be wiped.
    eval_va("/sbin/mtd", "erase", "nvram");
    nvram_commit();
  }

  set_phy_led_triggers();
  return 0;
}
