// The start-up and shut-down sequences: fixed lists of direct calls into
// the other services, LAN and bridges before the WAN, the web server near
// the end and the user scripts last. No step stops a sequence; results are
// not looked at.
#include <csignal>
#include <string>

#include <fmt/format.h>

#include "daemons/daemons.h"
#include "hotspot/hotspot.h"
#include "lan/ipv6.h"
#include "lan/lan.h"
#include "platform/board.h"
#include "platform/conffile.h"
#include "platform/leds.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/version.h"
#include "services/hooks.h"
#include "sysinit/accounts.h"
#include "sysinit/boot.h"
#include "sysinit/maint.h"
#include "sysinit/tuning.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

namespace {

void set_ip_forward(char c) { writeprocsysnet("ipv4/ip_forward", std::string(1, c)); }

void copy_lazy_wds() { nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds")); }

}  // namespace

void write_login_prompt() {
  // Brings QN_BOARD up to date: a reset of the store may just have
  // dropped it.
  getRouterBrand();
  std::string board =
      nvram_get("alternate_name") ? nvram_safe_get("alternate_name") : nvram_safe_get("QN_BOARD");
  // The banner is shown before every login: a stored name can never add
  // a line to it.
  if (!val::single_line(board)) {
    qn_loginfo("sysinit", "board name for the login prompt is not a single line, ignored\n");
    board = board_name();
  }
  ConfFile f("/tmp/loginprompt", 0644, "sysinit");
  f.line("%s v3.0-r%d %s %s", FIRMWARE_PRODUCT, FIRMWARE_REVISION, FIRMWARE_VARIANT,
         FIRMWARE_NOTICE);
  f.line("Release: %s", FIRMWARE_RELEASE_DATE);
  f.line("Board: %s", board);
  f.write();
}

int start_post_sysinit() {
  int brand = getRouterBrand();
  nvram_set("ntp_done", "0");

  led_control(LED_POWER, LED_ON);
  for (int led : {8, 9, 1, 6, 11, 12, 13, 4, 3, 7, 16, 17, 18}) led_control(led, LED_OFF);

  start_nvram();
  if (brand == 23318 || brand == 18199) nvram_set("vlan2hwname", "et0");
  start_restore_defaults();

  set_ip_forward('1');
  apply_network_tunables();
  writeprocsys("vm/dirty_writeback_centisecs",
               nvram_default_get("vm.dirty_writeback_centisecs", "1500"));
  start_mkfiles();

  std::string host = nvram_safe_get("wan_hostname");
  if (host.empty()) host = nvram_safe_get("router_name");
  if (host.empty()) host = "quenlit";
  sys::set_hostname(host);

  stop_httpd();

  write_login_prompt();
  return 0;
}

int start_init_start() {
  apply_network_tunables();
  copy_lazy_wds();
  start_syslog();
  start_ipv6();
  start_resetbutton();
  start_setup_vlans();
  start_bridging();
  start_lan();
  // Again, now that the bridges and the LAN exist.
  start_setup_vlans();
  start_bonding();
  start_mkfiles();
  start_stabridge();
  start_vlantagging();
  start_bridgesif();
  eval_va("startservices");
  nvram_seti("sysup", 1);
  start_wan_boot();
  start_ttraff();
  if (nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1)) {
    start_radio_off();
    led_control(LED_WLAN, LED_OFF);
    led_control(LED_SEC0, LED_OFF);
    led_control(LED_SEC1, LED_OFF);
  } else {
    start_radio_on();
  }
  start_radio_timer();
  start_chilli();
  start_wifidog();
  qn_system("/etc/postinit&");
  start_httpd();
  led_control(LED_DIAG, LED_OFF);
  stop_resetbutton();
  start_resetbutton();
  eval_va("startservice_f", "modules_wait");
  return 0;
}

int start_init_stop() {
  // KILL, not TERM: a client on its way down would release the lease.
  killall("udhcpc", SIGKILL);
  eval_va("stopservices");
  stop_radio_timer();
  stop_ttraff();
  stop_wan();
  stop_stabridge();
  stop_bridging();
  stop_bonding();
  stop_bridgesif();
  stop_vlantagging();
  stop_lan();
  stop_resetbutton();
  stop_ipv6();
  start_run_rc_shutdown();
  return 0;
}

int start_init_restart() {
  copy_lazy_wds();
  return 0;
}

int start_init_user() {
  eval_va("start_single_service");
  start_chilli();
  start_wifidog();
  return 0;
}
