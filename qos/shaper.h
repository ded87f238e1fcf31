// The traffic-shaping library: the class tree on the shaped devices, the
// packet-mark layout, the per-client classes and the per-client service
// filters. docs/qos.md draws the tree and the mark layout.
//
// Every tc and iptables command is an argument vector; nothing here goes
// through the shell. A device named "xx" or "" stands for "no device" and
// is left alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// ---- marks ---------------------------------------------------------------
// Class numbers the mark field holds: 0 (unclassified) to QOS_CLASS_MAX.
inline constexpr int QOS_CLASS_MAX = 4095;
// The base classes and the service levels they stand for.
inline constexpr int QOS_LEVELS[] = {100, 10, 20, 30, 40};
bool qos_level(long long level);

// Mark text of a class number, "value/mask", usable after --mark and
// --set-mark. Numbers outside 0..QOS_CLASS_MAX give "" (callers skip).
std::string qos_nfmark(long long n);
// The u32 "match mark" words of a class: selector 1 the value, 2 the mask.
std::string get_tcfmark(int n, int selector);
// The mark of another user of the packet mark: "FORWARD" (traffic to the
// router's own WAN address), "HOTSPOT", or "QOS" (= qos_nfmark). "" for an
// unknown service or a number outside its field.
std::string get_NFServiceMark(std::string_view service, long long n);

// ---- the tree --------------------------------------------------------------
// Builds the root qdisc 1: with the classes 1:10, 1:20, 1:30, 1:40 and
// 1:100 on the WAN device (uplink rate), on imq0 (downlink rate) and, when
// `imq1` is not empty, on imq1 (uplink rate), replacing whatever those
// devices had. kind "htb" or "hfsc"; rates in kbit/s; aqd the leaf queue
// ("sfq", "codel", "fq_codel", "pie"; anything else is sfq). The clients
// of the lists (qos_clients) are counted here: the base classes are
// guaranteed only their part of the rate, the clients the rest.
int init_qos(std::string_view kind, long long uplink, long long downlink, std::string_view wandev,
             int mtu, std::string_view imq0, std::string_view aqd, std::string_view imq1);
// Removes the root qdiscs (and with them every class and filter).
void deinit_qos(std::string_view wandev, std::string_view imq0, std::string_view imq1);
// Small TCP acknowledgements on the WAN device go to the top class.
void init_ackprio(std::string_view wandev);
// The classes of one client, numbered n (a multiple of 10 from 210) on
// every device init_qos shaped: a parent 1:n limited by the client's rate
// for that device (a uplink, b downlink, c LAN, in kbit/s; 0, or more than
// the device's rate, means the device's own rate) and guaranteed its part
// of the device's rate, and five level classes n+1 .. n+5 under it, with
// the tc filters from their marks. d is the client's level (unused here:
// the level classes exist for every client).
void add_client_classes(int n, long long a, long long b, long long c, long long d);

// One service of the list, as the builder parsed and checked it.
struct QosService {
  std::string name;  // service or protocol name (l7 / p2p)
  std::string type;  // holds "tcp", "udp", "both", "l7" or "p2p"
  std::string data;  // port or first:last
  int level = 0;     // one of QOS_LEVELS
};
// The class of client n that takes traffic of a service level.
int client_level_class(int n, int level);
// The match words of a service, in groups: each group is a set of rules
// ("-p udp -m udp --dport 53", "... --sport 53") issued together and
// followed by their IPv6 twins, after loading its modules. udp, tcp, l7,
// p2p in that order; a p2p name without an ipp2p option gives no group.
struct QosMatchGroup {
  std::vector<std::string> modules;
  std::vector<std::vector<std::string>> rules;
};
std::vector<QosMatchGroup> service_matches(const QosService& s);
// The ipp2p option word of a p2p service name ("" when there is none).
std::string p2p_option(std::string_view name);

// Client-specific service filters: traffic of the service from or to the
// client, still unclassified, gets the mark of the client's level class.
void add_client_mac_srvfilter(const QosService& s, int n, std::string_view mac);
void add_client_ip_srvfilter(const QosService& s, int n, std::string_view addr);
void add_client_dev_srvfilter(const QosService& s, int n, std::string_view chain);

// ---- the built-in service filters ----------------------------------------
struct QosFilter {
  const char* name;
  unsigned short portfrom;
  unsigned short portto;
  unsigned char proto;  // 0 tcp, 1 udp, 2 both, 3 l7, 4 dpi, 5 p2p
};
const std::vector<QosFilter>& get_filters_list();
// The protocol text of a filter's index ("" when unknown).
std::string_view qos_proto_name(unsigned proto);

// The tc filter priority of a filter of that priority for IPv4 (ip) or
// IPv6. The kernel keeps one protocol per priority of a parent, so the
// IPv6 twins stand in a band of their own, in the same order.
std::string qos_filter_prio(int prio, bool ipv6);

// ---- commands ----------------------------------------------------------------
// iptables (and, when ipv6_enable is 1, ip6tables) with the words.
void qos_ipt(const std::vector<std::string>& words);
void qos_ipt6(const std::vector<std::string>& words);
int qos_tc(const std::vector<std::string>& words);

// ---- the tree that stands ----------------------------------------------------
// Every firewall build starts the shaping again, and most of the time the
// tree it would build is the one the kernel holds. So the tree's tc
// commands (init_qos, and the builder's filters, ingress hooks and client
// classes) are first taken down as a plan without running; when the kernel
// holds what they left there the last time they ran, the build passes over
// them (standing.cpp).
//   Run    qos_tc runs the command (outside a start, and the stop)
//   Plan   it takes the command down and runs nothing (no log line either)
//   Keep   it takes it down and runs nothing: the tree stands
//   Build  it takes it down and runs it
enum class QosTcMode { Run, Plan, Keep, Build };
// Sets the mode; returns the commands taken down since the last change.
std::vector<std::vector<std::string>> qos_tc_mode(QosTcMode mode);
// True while the tree is planned: the builder's log lines wait for the
// build itself.
bool qos_planning();
// True when the kernel holds on the plan's devices what it held right
// after the same commands last ran.
bool qos_tree_stands(const std::vector<std::vector<std::string>>& plan);
// Keeps, for the next start, the commands that ran and what the kernel
// then holds on their devices.
void qos_tree_built(const std::vector<std::vector<std::string>>& ran);
// The tc filter on `dev` (protocol "ip" or "ipv6", priority `prio`) that
// sends packets carrying the mark of class `cls` to 1:<cls>, with the
// classifier the kernel has: u32's mark match, else fw, else bpf; none
// (logged once) when it has neither.
void qos_mark_filter(const std::string& dev, const char* proto, const std::string& prio, int cls);
