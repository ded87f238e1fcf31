// Traffic shaping: the service qos, the classification builder it runs
// and the tool get_nfmark.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Service qos. start_qos also ends every firewall build; stop_qos begins
// the firewall stop.
int start_qos();
int stop_qos();
int get_nfmark_main(int argc, char** argv);

// Interfaces in wireless client-bridge mode (<if>_mode "wet").
int count_client_bridges();
// Brings up the interfaces the builder took down, then the static routes.
void bring_up_qos_down_ifs();
// The classification builder: base-class filters, marking chains,
// redirection into imq0/imq1, client classes and marks, service and
// packet-type marks. Runs right after init_qos.
void build_qos_classes();
// The builder's tc commands alone, in the order it gives them (the plan of
// the tree, after init_qos's).
void plan_qos_classes();

// The queueing devices (queues.cpp): IMQ devices where the kernel has
// IMQ (the board's netfilter fact), IFB devices of the same names
// otherwise, which these make and remove (nothing on an IMQ kernel).
bool qos_have_imq();
void qos_queue_device_make(const char* dev);
void qos_queue_device_remove(const char* dev);
// Without IMQ: replaces the ingress hook of `dev` (once per run) and sends
// what arrives on it into the IFB device `queue`, with its connection's
// mark where the kernel can give it. clear only removes the hook.
void qos_redirect_ingress(const std::string& dev, const std::string& queue);
void qos_ingress_clear(const std::string& dev);
// What those remember in this run: the devices whose hook was replaced,
// and how many redirections each has (their filter priorities). A plan of
// the tree takes it and puts it back.
struct QosIngressRun {
  std::set<std::string> cleared;
  std::map<std::string, int> redirections;
};
QosIngressRun& qos_ingress_run();

// Space-separated name lists holding each name once.
void list_add_unique(std::string& list, std::string_view name);
bool list_contains(std::string_view list, std::string_view name);
// True for an interface of a radio driven by mac80211: such interfaces
// are left to their daemons, never taken down or up here.
bool qos_mac80211_if(std::string_view ifname);
// The process-wide list of interfaces taken down while classes were built.
std::string& qos_down_ifs();

// The entries of a QoS list setting (entries separated by '|', fields by
// blanks), each as its words; the list ends at the first entry with fewer
// than `need` words. A word longer than 31 characters refuses its entry
// (logged), since the list's readers take at most 31.
std::vector<std::vector<std::string>> qos_entries(std::string_view key, size_t need);

// A number field of a list entry: nullopt when the word is not a number at
// all (the list ends there, as for any entry that does not parse); a number
// too large for an int comes back as -1, which no check takes.
std::optional<long long> qos_int_field(const std::string& w);

// A client of svqos_macs, svqos_ips or svqos_devs that gets classes of its
// own.
struct QosClient {
  std::string who;  // MAC, address or interface
  long long a = 0, b = 0, c = 0, d = 0;
  std::string filter;  // interface clients: "" for none
  int n = 0;           // class number
};
struct QosClients {
  std::vector<QosClient> macs, ips, devs;
};
// The three client lists as the builder takes them: numbered from 210 in
// steps of 10 (MACs, then addresses, then interfaces); an entry whose
// identity, rates or level the checks refuse is logged, left out and takes
// no number. The tree reads them too, to divide each device's rate.
QosClients qos_clients();
