// The preview of a virtual router: what a sandbox holds after a boot (the
// trace, the modelled interfaces, bridges, routes and processes, the files
// written, the settings), gathered into one model that renders as text,
// JSON, HTML and a Graphviz picture. `make run` prints it; the plan of a
// change compares two of them.
//
// Everything is read from the sandbox directory; building a report changes
// nothing there. Secrets are never in the model: a secret setting's value
// is not read into it, and the trace already hides them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace preview {

// One stage of the boot as the runner recorded it ($root/.stages).
struct Stage {
  std::string name;  // "devinit" ... "init_start", "udhcpc bound"
  int first = 0, last = 0;  // trace lines, from 1; last < first: none
  int status = 0;
  long ms = 0;
};

struct Problem {
  std::string stage;    // the stage whose trace lines hold it ("" before any)
  std::string service;  // the log tag, or the refused command ("ifaddr", "ifconfig")
  std::string kind;     // "refused", "log", "unknown setting", "refused value"
  std::string key;      // the setting it names, when it names one
  std::string text;     // the whole trace line, or what is wrong with the key
};

struct Interface {
  std::string name;
  std::string kind;  // "loopback", "port", "bridge", "vlan", "wireless", "ppp", "tunnel", "virtual"
  std::string mac;
  bool up = false;
  std::string address, netmask;  // "" when none
  std::string peer;              // point-to-point peer
  std::string bridge;            // the bridge it is a member of
  std::vector<std::string> members;  // a bridge's ports
  std::string parent;  // a VLAN's or virtual access point's parent
  int vlan = -1;       // a VLAN's id
  std::string role;    // "lan", "wan", "" (another)
};

struct Route {
  std::string destination;  // "default", "10.1.0.0/16"
  std::string via, dev;
  std::string text;  // the line of the route table
};

struct Wan {
  std::string proto;  // wan_proto
  std::string face;   // the interface the WAN's traffic leaves by
  bool up = false;    // wanup
  std::string address, netmask, gateway, dns;
};

struct Topology {
  std::vector<Interface> interfaces;  // by name
  std::vector<Route> routes;
  std::string default_route;  // the first default route's text, "" when none
  Wan wan;
  std::string lan_bridge;  // lan_ifname
};

// A port of the router itself that the filter lets in from the WAN.
struct OpenPort {
  std::string proto;  // "tcp", "udp", "47" (GRE), "icmp", "all"
  std::string port;   // "1194", "1000:2000", "" for every port / no ports
  std::string service;  // who listens, when known ("OpenVPN server", "web interface")
  int line = 0;         // the rule's line in the rule file
};

struct Forward {
  std::string proto;
  std::string port;    // the WAN port or range
  std::string target;  // address[:port] on the LAN
  bool accepted = false;  // a FORWARD rule lets it through
  std::string source;  // a source restriction, "" for anyone
  int line = 0;
};

struct Exposure {
  std::string face;     // the WAN interface the rules name
  std::string address;  // the WAN address
  bool filtered = true;  // false: the filter has no rule that stops the WAN
  std::vector<OpenPort> open;
  std::vector<Forward> forwards;
  std::string dmz;  // the DMZ host, "" when none
  bool upnp = false;
  std::vector<std::string> vpn;  // "OpenVPN server udp/1194", "PPTP server tcp/1723"
  struct Nat {
    std::string out;   // the interface translated to
    std::string to;    // "198.51.100.2" or "masquerade"
    std::string from;  // the source subnet
  };
  std::vector<Nat> nat;
  std::string rule_file;  // "/tmp/.ipt", "" when the boot wrote none
};

struct Daemon {
  std::string name;     // the program's base name
  std::string command;  // the traced command line
  std::string stage;
  std::vector<std::string> files;  // the router paths it is given that exist
  std::vector<std::string> missing;  // paths it is given that do not exist
  bool running = false;  // in the process table at the end of the boot
};

struct Setting {
  char change = '+';  // '+' added, '~' changed, '-' removed
  std::string key;
  std::string before, after;  // "" for a secret: never its value
  bool secret = false;
};

struct File {
  std::string path;
  long size = 0;
};

struct Report {
  std::string root;   // the sandbox directory on the host
  std::string trace;  // the trace's host path
  std::string picture;  // the SVG's host path, "" when not drawn
  std::vector<Stage> stages;
  std::vector<Problem> problems;
  Topology topology;
  Exposure exposure;
  std::vector<Daemon> daemons;
  std::vector<Setting> settings;
  std::vector<File> files;  // written by the boot
};

// Where the runner leaves what the report reads besides the router's own
// state, as paths inside the sandbox: the factory settings (an `nvram
// export`), a copy of the service binary whose names say which settings a
// service reads, and the picture.
inline constexpr const char* kFactory = "/.factory.nv";
inline constexpr const char* kProgram = "/.service";
inline constexpr const char* kPicture = "/preview/topology.svg";

// The report of the sandbox at `root`. Every read goes through the
// platform's sandbox backend, pointed at `root` for the length of the call
// (an earlier QUENLIT_ROOT is put back afterwards), so one process can
// build the reports of several sandboxes. The
// factory settings and the program are paths inside the sandbox; an
// empty or missing factory file means the built-in table, a missing
// program leaves out the check for unknown settings.
Report build(const std::string& root, const std::string& factory_file = kFactory,
             const std::string& program = kProgram);

// The lines of a text as the report keeps them (a final newline opens no
// empty line).
std::vector<std::string> lines_of(std::string_view text);

std::string to_text(const Report& r);
std::string to_json(const Report& r);
std::string to_dot(const Report& r);
// The page, with the SVG text inline ("" draws none).
std::string to_html(const Report& r, const std::string& svg);

}  // namespace preview
