// The names the one binary answers to (argv[0]): `service`, `nvram`, the
// init commands that handlers and generated scripts call, and event links
// named after a service with a main routine (/tmp/udhcpc -> udhcpc_main).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "services/services.h"
#include "wan/wan.h"

namespace {

// What `startservices` starts, in this order, and `stopservices` stops in
// the reverse order: the daemons of the boot that the start-up sequence
// does not start itself (it starts the system log, the reset button, the
// traffic counter and the web server directly). Names without a row in
// the table are passed over. The OpenVPN server not tied to the WAN is
// one of them: the WAN's completion and stop start and stop only the one
// that is, so nothing else would start it at boot or stop it at shut-down.
constexpr const char* kBootServices[] = {
    "telnetd",         "sshd",     "cron",     "snmp",    "wol",  "nstxd", "notifier",
    "process_monitor", "iptqueue", "watchdog", "dnsmasq", "upnp", "pptpd", "openvpnserversys",
};

// Event links whose names are not the names of the routines they reach:
// the PPP daemon's scripts (run as "ip-up <if> <tty> <speed> <local>
// <remote> <ipparam>"), pppoecd's pid hand-over, the redial daemon and the
// DHCPv6 client's state script (its file names /sbin/dhcp6c-state, and
// owners' own client files keep that name). Every other link reaches the
// row of its own name (/tmp/udhcpc, hb_connect).
struct EventLink {
  const char* link;
  const char* row;              // the row whose main routine runs, or
  int (*routine)(int, char**);  // a routine that has no row
};
constexpr EventLink kEventLinks[] = {
    {"ip-up", "ipup", nullptr},
    {"ip-down", "ipdown", nullptr},
    {"set-pppoepid", "set-pppoepid", set_pppoepid_main},
    {"redial", "redial", redial_main},
    {"dhcp6c-state", "dhcp6c_state", nullptr},
};

// The front ends, each reached by its own name.
constexpr std::string_view kFrontEnds[] = {
    "service",       "nvram",        "startservice", "startservice_f",       "stopservice",
    "startservices", "stopservices", "rc",           "start_single_service", "sandbox-kernel",
};

const EventLink* event_link(std::string_view name) {
  for (const auto& l : kEventLinks)
    if (name == l.link) return &l;
  return nullptr;
}

int call(std::vector<std::string> words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return service_dispatch(static_cast<int>(words.size()), argv.data(), service_table());
}

int usage_line(const char* text) {
  std::fprintf(stderr, "usage: %s\n", text);
  return 1;
}

int run_boot_services(bool start) {
  auto table = service_table();
  std::vector<const char*> names;
  for (const char* n : kBootServices)
    if (find_service(table, n) != nullptr) names.push_back(n);
  if (!start) std::reverse(names.begin(), names.end());
  for (const char* n : names) call({"service", n, start ? "start" : "stop"});
  return 0;
}

// Restarts each service named in the blank-separated setting
// action_service (the request a configuration change leaves), then clears
// the request.
int start_single_service() {
  std::string list = nvram_safe_get("action_service");
  nvram_unset("action_service");
  for (const auto& n : foreach_words(list)) {
    if (find_service(service_table(), n.c_str()) == nullptr) {
      qn_loginfo("service", "unknown service %s requested\n", n);
      continue;
    }
    call({"service", n, "restart"});
  }
  return 0;
}

int event(std::string_view link, int argc, char** argv) {
  std::string_view name = link;
  int (*routine)(int, char**) = nullptr;
  if (const EventLink* l = event_link(link)) {
    name = l->row;
    routine = l->routine;
  }
  const service_entry* e = find_service(service_table(), std::string(name).c_str());
  if (routine == nullptr && e != nullptr) routine = e->main;
  if (routine == nullptr) {
    std::fprintf(stderr, "%.*s: no such event handler\n", static_cast<int>(name.size()),
                 name.data());
    return -1;
  }
  airbag_init();
  airbag_setpostinfo(name);
  std::vector<char*> args(argv, argv + argc);
  std::string first(name);
  args[0] = first.data();
  args.push_back(nullptr);
  return routine(argc, args.data());
}

// Whether a name that is not a front end reaches a routine as an event.
bool is_event(std::string_view name) {
  if (event_link(name) != nullptr) return true;
  const service_entry* e = find_service(service_table(), std::string(name).c_str());
  return e != nullptr && e->main != nullptr;
}

}  // namespace

bool service_answers_to(std::string_view name) {
  return std::find(std::begin(kFrontEnds), std::end(kFrontEnds), name) != std::end(kFrontEnds) ||
         is_event(name);
}

int service_multicall(int argc, char** argv) {
  std::string_view self = argc > 0 ? sys::base_name(argv[0]) : "service";
  if (self == "nvram") return nvram_cli_main(argc, argv);
  if (self == "startservice" || self == "startservice_f") {
    if (argc < 2) return usage_line("startservice <name> [-f]");
    bool force = self == "startservice_f" || (argc > 2 && std::strcmp(argv[2], "-f") == 0);
    std::vector<std::string> w = {"service", argv[1], "start"};
    if (force) w.emplace_back("-f");
    return call(w);
  }
  if (self == "stopservice") {
    if (argc < 2) return usage_line("stopservice <name>");
    return call({"service", argv[1], "stop"});
  }
  if (self == "startservices") return run_boot_services(true);
  if (self == "stopservices") return run_boot_services(false);
  if (self == "start_single_service") return start_single_service();
  // The sandbox's stand-ins of peer daemons (scripts/wan-standins.sh) make
  // their kernel changes through here.
  if (self == "sandbox-kernel") {
    if (!sys::sandboxed()) {
      std::fprintf(stderr, "sandbox-kernel: only in a sandbox (QUENLIT_ROOT)\n");
      return 1;
    }
    if (argc < 2) return usage_line("sandbox-kernel <ifconfig|ip|route ...>");
    return sys::peer_net_command(std::vector<std::string>(argv + 1, argv + argc));
  }
  if (self == "rc") {
    if (argc < 2) return usage_line("rc <event> [args...]");
    return event(sys::base_name(argv[1]), argc - 1, argv + 1);
  }
  if (self != "service" && is_event(self)) return event(self, argc, argv);
  return service_dispatch(argc, argv, service_table());
}
