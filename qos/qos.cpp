// The service qos: shaping switched on (modules, queueing devices, the
// tree, the classification) and off again, and the tool get_nfmark.
#include "qos/qos.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "firewall/fastpath.h"
#include "platform/board.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "qos/shaper.h"
#include "services/hooks.h"
#include "wan/routes.h"

namespace {

const char* kTag = "qos";
// Rates the tree takes, in kbit/s (up to 10 Gbit/s).
constexpr val::Range kRate{1, 10000000, "a rate from 1 to 10000000 kbit/s"};

// The WAN device, "xx" standing for none.
std::string qos_wan_device() {
  std::string wan = safe_get_wan_face();
  if (wan.empty() || wan == "br0" || !val::ifname(wan)) return "xx";
  return wan;
}

// The MTU the tree is sized for: wan_mtu when it is in use and sensible.
int get_mtu_val() {
  if (!nvram_match("mtu_enable", "1")) return 1500;
  auto mtu = val::number(nvram_safe_get("wan_mtu"), 576, 9000);
  return mtu ? static_cast<int>(*mtu) : 1500;
}

void imq_prepare(const char* dev) {
  eval_va("ifconfig", dev, "down");
  eval_va("ifconfig", dev, "mtu", "1500");
  eval_va("ifconfig", dev, "txqueuelen", "30");
  eval_va("ifconfig", dev, "up");
}

}  // namespace

void bring_up_qos_down_ifs() {
  std::string& list = qos_down_ifs();
  if (list.empty()) return;
  for (const auto& i : foreach_words(list))
    if (!qos_mac80211_if(i)) eval_va("ifconfig", i, "up");
  set_routes();
}

int start_qos() {
  const std::string wan = qos_wan_device();
  if (!nvram_match("tcp_congestion_control", "bbr"))
    writeprocsysnet("core/default_qdisc", "sfq");
  if (!nvram_match("wshaper_enable", "1")) {
    start_sfe();
    return 0;
  }
  stop_sfe();
  const std::string dev_mode = nvram_safe_get("wshaper_dev");
  if (dev_mode == "WAN") {
    if (wan_protocol().off()) return 0;
    if (count_client_bridges() != 0) return 0;
  }
  writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
  if (nvram_safe_get("wshaper_downlink").empty() || nvram_safe_get("wshaper_uplink").empty())
    return 0;
  auto down = val::setting_number(kTag, "wshaper_downlink", kRate);
  auto up = val::setting_number(kTag, "wshaper_uplink", kRate);
  if (!down || !up) return 0;
  const int mtu = get_mtu_val();
  const std::string aqd = nvram_safe_get("svqos_aqd");

  for (const char* m : {"imq", "ipt_IMQ", "xt_IMQ", "sch_red", "sch_hfsc", "sch_htb", "sch_sfq",
                        "sch_tbf", "sch_cbq"})
    insmod(m);
  if (aqd == "codel") insmod("sch_codel");
  if (aqd == "fq_codel") insmod("sch_fq_codel");
  if (aqd == "pie") insmod("sch_pie");

  qos_queue_device_make("imq0");
  imq_prepare("imq0");
  const char* kind = nvram_match("qos_type", "0") ? "htb" : "hfsc";
  if (std::string_view(kind) == "hfsc" && !board_has_qdisc("hfsc")) {
    qn_loginfo(kTag, "the kernel has no hfsc scheduler: shaping with htb\n");
    kind = "htb";
  }
  if (dev_mode == "WAN") {
    if (qos_have_imq())
      eval_va("ifconfig", "imq1", "down");
    else
      qos_queue_device_remove("imq1");
  } else {
    qos_queue_device_make("imq1");
    imq_prepare("imq1");
  }
  const std::string imq1 = dev_mode == "WAN" ? "" : "imq1";
  // The tree's commands are known before any runs; a tree the kernel
  // holds as they left it is not torn down and built again. The marking
  // rules are built every time: the rule file's load replaced them.
  const QosIngressRun hooks = qos_ingress_run();
  qos_tc_mode(QosTcMode::Plan);
  init_qos(kind, *up, *down, wan, mtu, "imq0", aqd, imq1);
  plan_qos_classes();
  const auto plan = qos_tc_mode(QosTcMode::Run);
  qos_ingress_run() = hooks;
  const bool stands = qos_tree_stands(plan);
  qos_tc_mode(stands ? QosTcMode::Keep : QosTcMode::Build);
  init_qos(kind, *up, *down, wan, mtu, "imq0", aqd, imq1);
  build_qos_classes();
  auto ran = qos_tc_mode(QosTcMode::Run);
  if (stands && ran != plan) {
    // The build gave other commands than its plan: they all run, as in
    // any build (they begin by clearing the devices).
    qos_tc_mode(QosTcMode::Build);
    for (const auto& c : ran) qos_tc(c);
    ran = qos_tc_mode(QosTcMode::Run);
  }
  if (!stands || ran != plan) qos_tree_built(ran);
  bring_up_qos_down_ifs();
  qos_down_ifs().clear();
  nvram_set("qos_done", "1");
  // The builder rewrote the mangle chains after the firewall's load.
  run_firewall_hooks();
  return 0;
}

int stop_qos() {
  std::string wan = safe_get_wan_face();
  if (wan.empty() || !val::ifname(wan)) wan = "xx";
  nvram_set("qos_done", "0");
  deinit_qos(wan, "imq0", "imq1");
  // "wl" also matches the "wlan" interfaces: each interface once.
  std::string ifs;
  for (const char* prefix :
       {"ixp", "eth", "imq", "ppp", "tun", "tap", "vlan", "wlan", "wl", "ra", "rb"})
    for (const auto& i : foreach_words(getIfList(prefix))) list_add_unique(ifs, i);
  for (const auto& i : foreach_words(ifs))
    if (ifexists(i)) qos_tc({"qdisc", "del", "dev", i, "root"});
  if (!qos_have_imq()) {
    // The redirections into the IFB devices, then the devices themselves.
    list_add_unique(ifs, wan);
    list_add_unique(ifs, nvram_safe_get("lan_ifname"));
    for (const auto& i : foreach_words(ifs))
      if (i.rfind("imq", 0) != 0 && val::ifname(i) && ifexists(i)) qos_ingress_clear(i);
    qos_queue_device_remove("imq0");
    qos_queue_device_remove("imq1");
  }
  writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
  writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
  writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
  for (const char* m : {"xt_IMQ", "ipt_IMQ", "imq", "sch_codel", "sch_fq_codel",
                        "sch_fq_codel_fast", "sch_cake", "sch_red", "sch_hfsc", "sch_htb",
                        "sch_sfq", "sch_tbf", "sch_cbq"})
    rmmod(m);
  return 0;
}

int get_nfmark_main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(
        "usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n\t\t  QOS\n\n"
        "\teg: get_nfmark QOS 10\n",
        stderr);
    return 1;
  }
  // atol's reading (leading blanks, a sign, the digits up to the first
  // other character), without its overflow.
  errno = 0;
  long long n = std::strtoll(argv[2], nullptr, 10);
  if (errno == ERANGE) n = -1;
  const std::string mark = get_NFServiceMark(argv[1], n);
  if (mark.empty()) {
    std::fprintf(stderr, "get_nfmark: no mark %s for service %s\n", argv[2], argv[1]);
    return 1;
  }
  std::printf("%s\n", mark.c_str());
  return 0;
}
