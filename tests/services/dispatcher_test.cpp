// The dispatcher: the usage listing, exit statuses, method selection, the
// start decision and main routines' argument vectors.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nvram.h"
#include "services/services.h"
#include "tests/common/sandbox.h"

namespace {

// The handlers are plain function pointers without a context argument, so what they saw has to go
// through globals. The fixture clears both before each test.
std::vector<std::string> g_calls;
std::vector<std::string> g_main_args;

// The handlers return 1 while the tests expect status 0 after a call, which shows that the
// dispatcher doesn't pass a handler's result on. Only a main routine's result becomes the status.
int t_start() { g_calls.emplace_back("start"); return 1; }
int t_stop() { g_calls.emplace_back("stop"); return 1; }
int t_restart() { g_calls.emplace_back("restart"); return 1; }
// Names the watched settings, separated by a space. t_port is the one changed in the start
// decision test.
const char* t_deps() { return "t_enable t_port"; }
const char* t_proc() { return "tdaemon"; }
// Copies the words, because argv points into strings that are gone once dispatch returns. The null
// check holds the dispatcher to the C rule that argv[argc] is null even though it hands on a
// shortened vector. 7 is a value no other path here returns.
int t_main(int argc, char** argv) {
  g_main_args.assign(argv, argv + argc);
  EXPECT_EQ(argv[argc], nullptr);
  return 7;
}

// A small table in the shape of the real one.
const service_entry kTable[] = {
    {"daemon", t_start, t_deps, t_proc, t_stop, nullptr, nullptr},
    {"nodeps", t_start, nullptr, t_proc, t_stop, nullptr, nullptr},
    {"native_restart", t_start, nullptr, nullptr, t_stop, nullptr, t_restart},
    {"stoponly", nullptr, nullptr, nullptr, t_stop, nullptr, nullptr},
    {"startonly", t_start, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tool", nullptr, nullptr, nullptr, nullptr, t_main, nullptr},
    {"sixteen_chars_nm", t_start, nullptr, nullptr, t_stop, t_main, nullptr},
};

// Runs the dispatcher in-process and returns its status and standard output.
struct Out {
  // The dispatcher's raw return value, so a usage error reads -1 here, while the real binary's
  // exit status for it reads 255.
  int status;
  std::string out;
};

// Takes the words by value: argv needs writable char pointers, and the copies live until the call
// is over. Not usable from parallel threads, since it redirects the process's standard output.
Out dispatch(std::vector<std::string> words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  // The terminator is in the vector but not in the count, which is taken from words.
  argv.push_back(nullptr);
  // Empties the stdio buffer while descriptor 1 is still the old output; otherwise text printed
  // earlier by the test runner would end up in the file.
  std::fflush(stdout);
  char path[] = "/tmp/qndispXXXXXX";
  int fd = ::mkstemp(path);
  // Keeps the real standard output under another number, so that it can be put back after the
  // call.
  int saved = ::dup(1);
  ::dup2(fd, 1);
  int st = service_dispatch(static_cast<int>(words.size()), argv.data(), kTable);
  // Needed before the descriptor is restored: stdio buffers output to a file, and a late flush
  // would send the listing to the terminal and leave the result empty.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  // Both descriptors share one file offset, which stands at the end after the writes; that's why
  // the file is rewound first. The loop ends at end of file (0) and on an error (-1) alike.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  ::unlink(path);
  return {st, out};
}

// Runs the dispatcher inside the test process with the small table, so handlers can be observed
// directly. The tests named ServiceBinary run the shipped program instead.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_main_args.clear();
  }
  // The order of these two members matters: the second is built from the first, and members are
  // constructed in the order of declaration and destroyed in reverse.
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
};

TEST_F(Dispatcher, ListingIsExact) {
  // Tabs line up the method column: names up to 7 characters get three tabs, 8 to 15 get two, and
  // from 16 on one. So daemon (6) has three, stoponly (8) two and sixteen_chars_nm (16) one. A
  // restart counts as native when the row has its own handler and as emulated when it has only
  // start and stop. The row with both start and main stands in both lists.
  const char* expected =
      "svc servicename start|stop|restart|main args... [-f]\n"
      "options:\n"
      "-f : force start of service, no matter if neccessary\n"
      "List of services:\n"
      "\tdaemon\t\t\t[start] [stop] [restart] (emulated) \n"
      "\tnodeps\t\t\t[start] [stop] [restart] (emulated) \n"
      "\tnative_restart\t\t[start] [stop] [restart] (native) \n"
      "\tstoponly\t\t[stop] \n"
      "\tstartonly\t\t[start] \n"
      "\tsixteen_chars_nm\t[start] [stop] [restart] (emulated) \n"
      "\n"
      "List of main routines:\n"
      "\ttool\t\t\t[main]\n"
      "\tsixteen_chars_nm\t[main]\n";
  // A service name without a method is treated like no words at all. The first word is printed as
  // the program's name in the usage line.
  for (const auto& words : {std::vector<std::string>{"svc"}, std::vector<std::string>{"svc", "daemon"}}) {
    Out o = dispatch(words);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.out, expected);
  }
  EXPECT_TRUE(g_calls.empty());
}

// Which handler a word leads to, and what happens when the row lacks it. The calls are compared in
// order, so an emulated restart has to stop before it starts.
TEST_F(Dispatcher, MethodSelection) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::vector<std::string> calls;
  };
  // A restart needs both halves or its own handler. startonly and stoponly therefore fail without
  // any call, so no service is stopped and then left down. Names are compared with case, and a
  // main routine can't be reached through start or stop.
  const Case cases[] = {
      {{"s", "nodeps", "start"}, 0, {"start"}},
      {{"s", "nodeps", "stop"}, 0, {"stop"}},
      {{"s", "nodeps", "restart"}, 0, {"stop", "start"}},
      {{"s", "native_restart", "restart"}, 0, {"restart"}},
      {{"s", "stoponly", "start"}, -1, {}},
      {{"s", "stoponly", "restart"}, -1, {}},
      {{"s", "startonly", "restart"}, -1, {}},
      {{"s", "tool", "start"}, -1, {}},
      {{"s", "tool", "stop"}, -1, {}},
      {{"s", "nodeps", "main"}, -1, {}},
      {{"s", "nodeps", "reload"}, -1, {}},
      {{"s", "NODEPS", "start"}, -1, {}},
      {{"s", "missing", "start"}, -1, {}},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    Out o = dispatch(c.words);
    EXPECT_EQ(o.status, c.status) << c.words[1] << " " << c.words[2];
    EXPECT_EQ(g_calls, c.calls) << c.words[1] << " " << c.words[2];
    // Failures print nothing on standard output; the listing is kept for calls with too few words.
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Dispatcher, MainGetsItsNameAndTheWordsAfterMain) {
  // The program's name, the first word of the call, is dropped together with "main", and the
  // service's name takes the place of argv[0]. The status is t_main's 7, passed through unchanged.
  Out o = dispatch({"service", "tool", "main", "a", "b"});
  EXPECT_EQ(o.status, 7);
  EXPECT_EQ(g_main_args, (std::vector<std::string>{"tool", "a", "b"}));
  // -f is passed on to a main routine like any other word.
  dispatch({"service", "tool", "main", "-f", "x"});
  EXPECT_EQ(g_main_args, (std::vector<std::string>{"tool", "-f", "x"}));
  dispatch({"service", "tool", "main"});
  EXPECT_EQ(g_main_args, (std::vector<std::string>{"tool"}));
}

// Follows one service through a sequence in which every step depends on the state the previous one
// left: the recorded settings and the process table. Steps can't be reordered or removed on their
// own.
TEST_F(Dispatcher, StartDecisionFollowsSettingsProcessAndForce) {
  // Returns how often the handler ran, 0 or 1. A start that is skipped still has to report
  // success, which the check inside the helper covers.
  auto start = [&](std::vector<std::string> extra = {}) {
    g_calls.clear();
    std::vector<std::string> w = {"service", "daemon", "start"};
    w.insert(w.end(), extra.begin(), extra.end());
    EXPECT_EQ(dispatch(w).status, 0);
    return g_calls.size();
  };
  EXPECT_EQ(start(), 1u) << "never recorded counts as changed";
  // t_start only notes the call and launches nothing, so the running daemon has to be put into the
  // process table by hand.
  sb.add_process("tdaemon");
  // The first start recorded the settings, so now both conditions for skipping hold: nothing
  // changed, and the process is there.
  EXPECT_EQ(start(), 0u) << "unchanged and running: nothing is called";
  EXPECT_EQ(start({"-f"}), 1u) << "-f forces";
  EXPECT_EQ(start({"x", "-f"}), 0u) << "-f counts only as the fourth word";
  ::unlink(sb.path("/proc-table/tdaemon").c_str());
  // The settings are still unchanged here, so the absent process alone is enough for a start.
  EXPECT_EQ(start(), 1u) << "process died";
  sb.add_process("tdaemon");
  EXPECT_EQ(start(), 0u);
  nvram_set("t_port", "23");
  EXPECT_EQ(start(), 1u) << "a watched key changed";
  // The start just before recorded the new port, so the same value no longer counts as a change.
  EXPECT_EQ(start(), 0u);
  nvram_set("unwatched", "1");
  EXPECT_EQ(start(), 0u) << "other keys do not matter";
  // Drops the records for the keys t_deps names and leaves the settings themselves alone, which
  // puts the service back into the state of the very first step.
  nvram_delstates(t_deps());
  EXPECT_EQ(start(), 1u) << "forgotten records count as changed";
}

// Without watched settings there is nothing to call unchanged, so even a running process doesn't
// prevent the start. Two rounds show that the first start leaves no record that would stop the
// second.
TEST_F(Dispatcher, StartWithoutDepsAlwaysRuns) {
  sb.add_process("tdaemon");
  for (int i = 0; i < 2; ++i) {
    g_calls.clear();
    dispatch({"service", "nodeps", "start"});
    EXPECT_EQ(g_calls, std::vector<std::string>{"start"});
  }
}

// The shipped binary: listing header, exit statuses, stderr texts.
TEST(ServiceBinary, UsageUnknownAndMissingMethods) {
  qntest::Sandbox sb;
  auto r = sb.service({});
  // An exit status has eight bits, so the dispatcher's -1 arrives as 255.
  EXPECT_EQ(r.status, 255);
  auto l = qntest::lines(r.out);
  // Ends the test here if the output is too short, since the lines below index into it.
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[0], "service servicename start|stop|restart|main args... [-f]");
  EXPECT_EQ(l[2], "-f : force start of service, no matter if neccessary");
  EXPECT_NE(r.out.find("\tdrivers\t\t\t[start] [stop] [restart] (emulated) \n"), std::string::npos);
  EXPECT_NE(r.out.find("\tdevinit_arch\t\t[start] \n"), std::string::npos);
  EXPECT_EQ(sb.service({"drivers"}).out, r.out);

  // An unknown name and a known service without the method both end with 255, but only the unknown
  // name gets a message on standard error. devinit_arch below has a start and no stop, and stays
  // silent.
  r = sb.service({"no_such_service", "start"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "method no_such_service not found\n");

  r = sb.service({"devinit_arch", "stop"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");

  r = sb.service({"drivers", "restart"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Rows of the shipped table: tabs by name length, stop-only and main-only
// rows, methods a row lacks, and a start without watched settings.
TEST(ServiceBinary, ShippedRows) {
  qntest::Sandbox sb;
  // A service name alone is enough to get the listing, the same as with no words at all.
  std::string listing = sb.service({"telnetd"}).out;
  for (const char* line : {"\tfirewall\t\t[start] [stop] [restart] (emulated) \n",
                           "\ttelnetd\t\t\t[start] [stop] [restart] (emulated) \n",
                           "\tntpc\t\t\t[stop] \n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line;
  // The tabs on both sides make this a search for the whole name, so it can't match inside a
  // longer one.
  auto at = listing.find("\tipfmt\t");
  // The row is exactly 16 characters: a tab, five letters, three tabs, "[main]" and the newline.
  // Comparing the whole piece shows that nothing follows the method.
  EXPECT_EQ(listing.substr(at, 16), "\tipfmt\t\t\t[main]\n");
  EXPECT_GT(at, listing.find("List of main routines:"))
      << "a main-only row is listed only among the main routines";
  EXPECT_EQ(listing.find("\tipfmt\t", at + 1), std::string::npos);

  // Methods these rows lack, tried on the shipped table. ntpc has only a stop and ipfmt only a
  // main routine, so each call has to fail without a message.
  for (auto words : {std::vector<std::string>{"ipfmt", "start"},
                     std::vector<std::string>{"ntpc", "start"},
                     std::vector<std::string>{"ipfmt", "restart"}}) {
    auto r = sb.service(words);
    EXPECT_EQ(r.status, 255) << words[0] << " " << words[1];
    EXPECT_EQ(r.err, "");
  }

  // Puts the daemon into the process table first. A second start would be skipped if the row had
  // watched settings, so the two exec lines show that it has none.
  sb.add_process("httpd");
  sb.clear_trace();
  sb.service({"httpd", "start"});
  sb.service({"httpd", "start"});
  auto execs = sb.trace_lines({"exec"});
  EXPECT_EQ(std::count_if(execs.begin(), execs.end(),
                          [](const std::string& l) { return l.rfind("exec httpd", 0) == 0; }),
            2)
      << "a row without watched settings starts every time";
}

// Every service the program knows, in the order the listing shows them.
// Rows are added as their handlers are built; wherever they land, the
// shipped rows must keep this order and each name must stand once.
constexpr const char* kListingOrder[] = {
    "addpppoeconnected", "addpppoetime", "beep", "bonding", "bridgesif", "bridging",
    "checkhostapd", "checkwanip", "chilli", "config_vlan", "configurewifi", "conntrack", "cron",
    "ddns_success", "ddns", "deconfigurewifi", "defaults", "delpppoeconnected", "detectdrivers",
    "devinit", "devinit_arch", "dhcp6c_state", "dhcp6c", "dhcp6s", "dhcpc", "dhcpfwd",
    "disconnected_pppoe", "dns_clear_resolv", "restart_dns", "dnsmasq", "drivers", "drivers_net",
    "duallink", "filter", "filtersync", "firewall", "firewall6", "force_to_dial", "get_nfmark",
    "get_wanface", "get_wanip", "getbridge", "getipmask", "getmask", "gpio", "hb_connect",
    "hb_disconnect", "heartbeat_boot", "heartbeat_redial", "heartbeat", "hostapdwan",
    "hotplug_net", "httpd", "igmprt", "init_restart", "init_start", "init_stop", "init_user",
    "ipdown", "ipfmt", "iptqueue", "ipup", "ipv6", "l2tp_boot", "l2tp_redial", "l2tp", "lan",
    "ledtracking", "loadfwmodules", "mesh_params", "mkfiles", "modules", "modules_wait",
    "notifier", "nstxd", "ntpc", "nvram", "olsrd", "openvpn", "openvpnserver", "openvpnserversys",
    "openvpnserverwan", "openvpn_wandone", "overclocking", "post_sysinit", "pppmodules",
    "pppoerelay", "pppoeserver", "pppoe", "pppoe_dual", "pptpd", "pptp", "process_monitor", "qos",
    "radio_off", "radio_off_0", "radio_off_1", "radio_off_2", "radio_on", "radio_on_0",
    "radio_on_1", "radio_on_2", "radio_timer", "radvd", "redial", "resetbutton", "restarthostapd",
    "restarthostapd_ifneeded", "restore_defaults", "run_rc_shutdown", "run_rc_startup",
    "run_rc_usb", "ses_led_control", "set_routes", "setpasswd", "setportprio", "setup_vlans",
    "setuserpasswd", "sfe", "site_survey", "snmp", "splashd", "sshd", "stabridge", "supplicant",
    "sysctl_cleanup", "sysctl_config", "sysinit", "syslog", "telnetd", "ttraff", "udhcpc",
    "udhcpc_tv", "upnp", "vifs", "vlantagging", "vpn_modules", "wan_boot", "wan_redial",
    "wan_service", "wanup", "wan", "watchdog", "wifidog", "wland", "wlconf", "wol", "zebra",
};

// Checks that the table is a subsequence of the order above. Names may be left out of the table,
// but a row that is moved, doubled or unknown fails the test.
TEST(ServiceTable, ShippedRowsKeepTheListingOrder) {
  auto table = service_table();
  // Everything before this position is used up. It only moves forward, which is what turns a
  // simple search into a check of the order.
  const auto* pos = std::begin(kListingOrder);
  for (const auto& e : table) {
    // Compares the text through string_view; comparing the two char pointers directly would
    // compare addresses.
    auto* at = std::find_if(pos, std::end(kListingOrder),
                            [&](const char* n) { return std::string_view(n) == e.name; });
    ASSERT_NE(at, std::end(kListingOrder))
        << e.name << " is out of order, repeated or not a known service";
    // Steps past the match, so the same name a second time is no longer found. If ddns came before
    // ddns_success, the search for ddns_success would begin behind it and fail.
    pos = at + 1;
  }
}

// The whole listing of the shipped binary: all 148 services and main
// routines with their method sets, in table order.
constexpr const char* kCompleteListing =
    "service servicename start|stop|restart|main args... [-f]\n"
    "options:\n"
    "-f : force start of service, no matter if neccessary\n"
    "List of services:\n"
    "\tbonding\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tbridgesif\t\t[start] [stop] [restart] (emulated) \n"
    "\tbridging\t\t[start] [stop] [restart] (emulated) \n"
    "\tcheckhostapd\t\t[start] \n"
    "\tchilli\t\t\t[start] [stop] [restart] (native) \n"
    "\tconfig_vlan\t\t[start] \n"
    "\tconfigurewifi\t\t[start] \n"
    "\tconntrack\t\t[start] [stop] [restart] (emulated) \n"
    "\tcron\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tddns\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tdeconfigurewifi\t\t[start] \n"
    "\tdefaults\t\t[start] \n"
    "\tdetectdrivers\t\t[start] \n"
    "\tdevinit\t\t\t[start] \n"
    "\tdevinit_arch\t\t[start] \n"
    "\tdhcp6c\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tdhcp6s\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tdhcpc\t\t\t[stop] \n"
    "\tdhcpfwd\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tdns_clear_resolv\t[start] [stop] [restart] (emulated) \n"
    "\tdnsmasq\t\t\t[start] [stop] [restart] (native) \n"
    "\tdrivers\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tdrivers_net\t\t[start] \n"
    "\tduallink\t\t[start] \n"
    "\tfirewall\t\t[start] [stop] [restart] (emulated) \n"
    "\tfirewall6\t\t[start] [stop] [restart] (emulated) \n"
    "\tforce_to_dial\t\t[start] [stop] [restart] (emulated) \n"
    "\theartbeat_boot\t\t[start] [stop] [restart] (emulated) \n"
    "\theartbeat_redial\t[start] [stop] [restart] (emulated) \n"
    "\theartbeat\t\t[stop] \n"
    "\thostapdwan\t\t[start] \n"
    "\thotplug_net\t\t[start] [stop] [restart] (emulated) \n"
    "\thttpd\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tigmprt\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tinit_restart\t\t[start] \n"
    "\tinit_start\t\t[start] \n"
    "\tinit_stop\t\t[start] \n"
    "\tinit_user\t\t[start] \n"
    "\tiptqueue\t\t[start] [stop] [restart] (emulated) \n"
    "\tipv6\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tl2tp_boot\t\t[start] \n"
    "\tl2tp_redial\t\t[start] \n"
    "\tl2tp\t\t\t[stop] \n"
    "\tlan\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tloadfwmodules\t\t[start] \n"
    "\tmkfiles\t\t\t[start] \n"
    "\tmodules\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tmodules_wait\t\t[start] \n"
    "\tnotifier\t\t[start] [stop] [restart] (emulated) \n"
    "\tnstxd\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tntpc\t\t\t[stop] \n"
    "\tnvram\t\t\t[start] \n"
    "\tolsrd\t\t\t[start] [stop] [restart] (emulated) \n"
    "\topenvpn\t\t\t[start] [stop] [restart] (emulated) \n"
    "\topenvpnserver\t\t[start] [stop] [restart] (emulated) \n"
    "\topenvpnserversys\t[start] [stop] [restart] (emulated) \n"
    "\topenvpnserverwan\t[start] [stop] [restart] (emulated) \n"
    "\topenvpn_wandone\t\t[stop] \n"
    "\toverclocking\t\t[start] \n"
    "\tpost_sysinit\t\t[start] \n"
    "\tpppmodules\t\t[start] [stop] [restart] (emulated) \n"
    "\tpppoerelay\t\t[start] [stop] [restart] (emulated) \n"
    "\tpppoeserver\t\t[start] [stop] [restart] (emulated) \n"
    "\tpppoe\t\t\t[stop] \n"
    "\tpppoe_dual\t\t[stop] \n"
    "\tpptpd\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tpptp\t\t\t[stop] \n"
    "\tprocess_monitor\t\t[start] [stop] [restart] (emulated) \n"
    "\tqos\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_off\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_off_0\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_off_1\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_off_2\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_on\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_on_0\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_on_1\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_on_2\t\t[start] [stop] [restart] (emulated) \n"
    "\tradio_timer\t\t[start] [stop] [restart] (emulated) \n"
    "\tradvd\t\t\t[start] [stop] [restart] (native) \n"
    "\tredial\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tresetbutton\t\t[start] [stop] [restart] (emulated) \n"
    "\trestarthostapd\t\t[start] \n"
    "\trestarthostapd_ifneeded\t[start] \n"
    "\trestore_defaults\t[start] \n"
    "\trun_rc_shutdown\t\t[start] [stop] [restart] (emulated) \n"
    "\trun_rc_startup\t\t[start] [stop] [restart] (emulated) \n"
    "\trun_rc_usb\t\t[start] [stop] [restart] (emulated) \n"
    "\tses_led_control\t\t[start] \n"
    "\tset_routes\t\t[start] \n"
    "\tsetup_vlans\t\t[start] \n"
    "\tsfe\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tsnmp\t\t\t[start] [stop] [restart] (native) \n"
    "\tsplashd\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tsshd\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tstabridge\t\t[start] [stop] [restart] (emulated) \n"
    "\tsysctl_cleanup\t\t[start] \n"
    "\tsysctl_config\t\t[start] \n"
    "\tsysinit\t\t\t[start] \n"
    "\tsyslog\t\t\t[start] [stop] [restart] (emulated) \n"
    "\ttelnetd\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tttraff\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tupnp\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tvifs\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tvlantagging\t\t[start] [stop] [restart] (emulated) \n"
    "\tvpn_modules\t\t[start] [stop] [restart] (emulated) \n"
    "\twan_boot\t\t[start] \n"
    "\twan_redial\t\t[start] \n"
    "\twan_service\t\t[start] \n"
    "\twanup\t\t\t[start] \n"
    "\twan\t\t\t[stop] \n"
    "\twatchdog\t\t[start] [stop] [restart] (emulated) \n"
    "\twifidog\t\t\t[start] [stop] [restart] (emulated) \n"
    "\twland\t\t\t[start] [stop] [restart] (emulated) \n"
    "\twlconf\t\t\t[start] [stop] [restart] (emulated) \n"
    "\twol\t\t\t[start] [stop] [restart] (emulated) \n"
    "\tzebra\t\t\t[start] [stop] [restart] (emulated) \n"
    "\n"
    "List of main routines:\n"
    "\taddpppoeconnected\t[main]\n"
    "\taddpppoetime\t\t[main]\n"
    "\tbeep\t\t\t[main]\n"
    "\tcheckwanip\t\t[main]\n"
    "\tddns_success\t\t[main]\n"
    "\tdelpppoeconnected\t[main]\n"
    "\tdhcp6c_state\t\t[main]\n"
    "\tdisconnected_pppoe\t[main]\n"
    "\trestart_dns\t\t[main]\n"
    "\tfilter\t\t\t[main]\n"
    "\tfiltersync\t\t[main]\n"
    "\tget_nfmark\t\t[main]\n"
    "\tget_wanface\t\t[main]\n"
    "\tget_wanip\t\t[main]\n"
    "\tgetbridge\t\t[main]\n"
    "\tgetipmask\t\t[main]\n"
    "\tgetmask\t\t\t[main]\n"
    "\tgpio\t\t\t[main]\n"
    "\thb_connect\t\t[main]\n"
    "\thb_disconnect\t\t[main]\n"
    "\tipdown\t\t\t[main]\n"
    "\tipfmt\t\t\t[main]\n"
    "\tipup\t\t\t[main]\n"
    "\tledtracking\t\t[main]\n"
    "\tmesh_params\t\t[main]\n"
    "\tpptpd\t\t\t[main]\n"
    "\tsetpasswd\t\t[main]\n"
    "\tsetportprio\t\t[main]\n"
    "\tsetuserpasswd\t\t[main]\n"
    "\tsite_survey\t\t[main]\n"
    "\tsupplicant\t\t[main]\n"
    "\tudhcpc\t\t\t[main]\n"
    "\tudhcpc_tv\t\t[main]\n";

// Any change to a row's method set changes this text, so a new handler has to be entered in
// kCompleteListing as well.
TEST(ServiceBinary, CompleteListing) {
  qntest::Sandbox sb;
  auto r = sb.service({});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kCompleteListing);
  // Counts rows, not lines of the listing: pptpd has a main routine besides its start and stop, so
  // one row stands in both lists. The table read here is the one linked into the test, while the
  // listing comes from the binary.
  EXPECT_EQ(service_table().size(), 148u);
}

// The messages can be switched on in two ways, by the environment variable for a single run or by
// the console_debug setting for later ones. Each is tried without the other's help first being
// needed: the second call passes no variable.
TEST(ServiceBinary, DebugMessagesWhenAsked) {
  qntest::Sandbox sb;
  auto r = sb.run("service", {"drivers", "start"}, {{"QN_DEBUG", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "call service for drivers\ncall start for drivers\n");
  sb.set("console_debug", "1");
  r = sb.service({"drivers", "bogus"});
  EXPECT_EQ(r.status, 255);
  // The function's name is put together as method, underscore, service, so "bogus" for drivers
  // reads bogus_drivers. Without debugging the same kind of failure leaves standard error empty,
  // as the tests above expect.
  EXPECT_EQ(r.err, "call service for drivers\nfunction bogus_drivers not found\n");
}

}  // namespace
