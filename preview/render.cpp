// The preview's renderers: text for a terminal, JSON for tools, a
// Graphviz graph for the picture and one HTML page (report.h).
#include <fmt/format.h>

#include <map>
#include <string>

#include "preview/report.h"

namespace preview {
namespace {

std::string mask_bits(const std::string& mask) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(mask.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return "";
  unsigned long v = (a << 24) | (b << 16) | (c << 8) | d;
  int n = 0;
  while (v & 0x80000000UL) {
    ++n;
    // The mask drops the bit just shifted out where unsigned long has 64 bits. Without it that bit
    // would stay above bit 31, v would never reach 0, and a good mask would be taken for one with
    // a gap.
    v = (v << 1) & 0xffffffffUL;
  }
  return v == 0 ? fmt::format("/{}", n) : "";
}

std::string addr_of(const Interface& i) {
  if (i.address.empty()) return "";
  std::string s = i.address;
  if (!i.netmask.empty()) s += " " + i.netmask + mask_bits(i.netmask);
  if (!i.peer.empty()) s += " peer " + i.peer;
  return s;
}

// IP protocol 47 is GRE, which has no ports, so it is shown by name; with an empty port the slash
// goes too. "tcp" and "22" give "tcp/22", "47" and "" give "gre".
std::string port_text(const std::string& proto, const std::string& port) {
  std::string p = proto == "47" ? "gre" : proto;
  return port.empty() ? p : p + "/" + port;
}

// One phrase for what an interface is and where it hangs, used by the text, the graph and the HTML
// alike, so a change of wording shows in all three. A vlan with id 2 on eth0 that serves as the
// WAN reads "vlan 2 on eth0, the WAN".
std::string iface_note(const Interface& i) {
  std::string s = i.kind;
  if (i.kind == "vlan") s += fmt::format(" {} on {}", i.vlan, i.parent);
  if (i.kind == "wireless" && !i.parent.empty()) s += " on " + i.parent;
  if (!i.bridge.empty()) s += ", in " + i.bridge;
  if (i.role == "lan") s += ", the LAN";
  if (i.role == "wan") s += ", the WAN";
  return s;
}

}  // namespace

// ---- text -------------------------------------------------------------------
std::string to_text(const Report& r) {
  std::string o;
  auto line = [&](const std::string& s) { o += s + "\n"; };
  std::string refused_n = std::to_string(r.problems.size());
  line(fmt::format("== problems ({})", r.problems.size()));
  if (r.problems.empty()) line("   none");
  // The heading of the group being printed. It starts empty, which no computed heading can equal,
  // so the first problem always prints one.
  std::string group;
  for (const auto& p : r.problems) {
    // The conditional covers the whole right side: an unknown setting gives plain "settings", and
    // the service name is appended to the other branch alone. An empty stage with service "x"
    // gives "before the boot, x".
    std::string g = p.kind == "unknown setting" ? "settings" : (p.stage.empty() ? "before the boot" : p.stage) +
                                                                   ", " + p.service;
    // A heading is printed when the group differs from that of the problem just before. Nothing is
    // sorted here, so problems of one group must be adjacent in r.problems, or their heading
    // appears again.
    if (g != group) {
      line("   -- " + g);
      group = g;
    }
    // The key goes in brackets when there is one, except for an unknown setting, which shows its
    // text alone.
    if (!p.key.empty() && p.kind != "unknown setting")
      line(fmt::format("      [{}] {}", p.key, p.text));
    else
      line("      " + p.text);
  }
  line("");
  const auto& t = r.topology;
  line("== topology");
  line(fmt::format("   WAN: {} on {}, {}{}", t.wan.proto.empty() ? "(none)" : t.wan.proto,
                   t.wan.face.empty() ? "(no interface)" : t.wan.face, t.wan.up ? "up" : "down",
                   t.wan.address.empty() ? "" : ", " + t.wan.address +
                                                 (t.wan.netmask.empty() ? "" : " " + t.wan.netmask) +
                                                 (t.wan.gateway.empty() ? "" : " via " + t.wan.gateway)));
  if (!t.wan.dns.empty()) line("   DNS servers: " + t.wan.dns);
  line("   default route: " + (t.default_route.empty() ? std::string("none") : t.default_route));
  for (const auto& i : t.interfaces) {
    std::string a = addr_of(i);
    // The widths are minimums that line up the columns. A longer name or note is not cut; it
    // pushes the rest of its line to the right.
    line(fmt::format("   {:<10} {:<4} {:<34} {}", i.name, i.up ? "up" : "down", iface_note(i), a));
    if (i.kind == "bridge")
      line("              members: " + (i.members.empty() ? std::string("none") : [&] {
             std::string m;
             for (const auto& x : i.members) m += (m.empty() ? "" : " ") + x;
             return m;
           }()));
  }
  if (!t.routes.empty()) {
    line("   routes:");
    for (const auto& rt : t.routes) line("      " + rt.text);
  }
  if (!r.picture.empty()) line("   picture: " + r.picture);
  line("");
  const auto& e = r.exposure;
  line("== exposure from the WAN" + (e.face.empty() ? std::string() : " (" + e.face + ")"));
  // Without a rule file the section ends with this one line: ports, forwards, DMZ, UPnP, VPN and
  // NAT are all left out. The HTML page differs, as it adds a note and still prints its tables.
  if (e.rule_file.empty()) {
    line("   no rule file was written: nothing filters the WAN");
  } else {
    if (!r.topology.wan.up) line("   the WAN is down: these are the rules of a router without its link");
    if (!e.filtered) line("   the filter stops nothing from the WAN: every port of the router is reachable");
    // "none" goes on the heading line itself, so an empty list needs no branch of its own and the
    // loop below adds nothing. The port forwards work the same way.
    line("   open ports of the router:" + std::string(e.open.empty() ? " none" : ""));
    for (const auto& p : e.open)
      line(fmt::format("      {:<14} {}", port_text(p.proto, p.port), p.service));
    line("   port forwards:" + std::string(e.forwards.empty() ? " none" : ""));
    for (const auto& f : e.forwards)
      line(fmt::format("      {:<14} -> {}{}{}", port_text(f.proto, f.port), f.target,
                       f.source.empty() ? "" : " from " + f.source, f.accepted ? "" : " (no FORWARD rule lets it through)"));
    line("   DMZ host: " + (e.dmz.empty() ? std::string("none") : e.dmz));
    line(std::string("   UPnP: ") + (e.upnp ? "on (the daemon opens forwards at run time)" : "off"));
    std::string vpn;
    for (const auto& v : e.vpn) vpn += (vpn.empty() ? "" : ", ") + v;
    line("   VPN servers: " + (vpn.empty() ? std::string("none") : vpn));
    if (e.nat.empty()) line("   NAT: none");
    for (const auto& n : e.nat) line(fmt::format("   NAT: {} to {} on {}", n.from, n.to, n.out));
  }
  line("");
  line(fmt::format("== daemons ({})", r.daemons.size()));
  for (const auto& d : r.daemons) {
    line(fmt::format("   {:<14} {:<11} {}", d.name, d.running ? "running" : "not running", d.command));
    for (const auto& f : d.files) line("                  reads " + f);
    for (const auto& f : d.missing) line("                  MISSING " + f);
  }
  line("");
  line(fmt::format("== settings that differ from the factory defaults ({})", r.settings.size()));
  // The form of `nvram diff`; a secret's value is not in the model at all.
  for (const auto& s : r.settings) {
    // Both sides are replaced before the kind of change is looked at, so none of the three forms
    // below can print what a secret setting holds.
    std::string before = s.secret ? "(not shown)" : s.before, after = s.secret ? "(not shown)" : s.after;
    if (s.change == '~')
      line(fmt::format("   ~ {:<28} {} -> {}", s.key, before, after));
    else if (s.change == '-')
      line(fmt::format("   - {:<28} (was {})", s.key, before));
    else
      line(fmt::format("   + {:<28} {}", s.key, after));
  }
  line("");
  line(fmt::format("== files written by the boot ({})", r.files.size()));
  for (const auto& f : r.files) line(fmt::format("   {:<48} {:>6} bytes", f.path, f.size));
  line("");
  line("== the trace is " + r.trace + "; the sandbox stays in " + r.root);
  return o;
}

// ---- JSON -------------------------------------------------------------------
namespace {
// Quotes and escapes one JSON string. Bytes from 0x80 up pass through unchanged, so UTF-8 text
// stays as it is and the output is valid JSON only if the input was valid UTF-8.
std::string js(const std::string& s) {
  std::string o = "\"";
  // The loop variable must be unsigned. Where plain char is signed, a UTF-8 byte would be
  // negative, pass the c < 0x20 test below and be written as a control character.
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) o += fmt::format("\\u{:04x}", c);
        else o += static_cast<char>(c);
    }
  }
  return o + "\"";
}
std::string jb(bool b) { return b ? "true" : "false"; }
// Joins the results of f into a JSON array; an empty vector gives "[]". What f returns is inserted
// as it is, so f must deliver finished JSON with its strings already through js. It must also
// return a std::string, since the separator is a bare char pointer that can't be added to another
// one.
template <typename T, typename F>
std::string jarr(const std::vector<T>& v, F f) {
  std::string o = "[";
  for (size_t i = 0; i < v.size(); ++i) o += (i ? "," : "") + f(v[i]);
  return o + "]";
}
std::string jstrs(const std::vector<std::string>& v) {
  return jarr(v, [](const std::string& s) { return js(s); });
}
}  // namespace

std::string to_json(const Report& r) {
  // The object is put together by hand, so each part brings its own trailing comma and the last
  // one, "files", has none. A new part belongs before "files", or the comma must move. In the
  // fmt::format strings a doubled brace stands for one literal brace; the plain strings use single
  // ones.
  std::string o = "{\n";
  o += "\"version\":1,\n";
  o += "\"root\":" + js(r.root) + ",\n\"trace\":" + js(r.trace) + ",\n\"picture\":" + js(r.picture) + ",\n";
  o += "\"stages\":" + jarr(r.stages, [](const Stage& s) {
         return fmt::format("{{\"name\":{},\"first\":{},\"last\":{},\"status\":{},\"ms\":{}}}", js(s.name), s.first,
                            s.last, s.status, s.ms);
       }) + ",\n";
  o += "\"problems\":" + jarr(r.problems, [](const Problem& p) {
         return fmt::format("{{\"stage\":{},\"service\":{},\"kind\":{},\"key\":{},\"text\":{}}}", js(p.stage),
                            js(p.service), js(p.kind), js(p.key), js(p.text));
       }) + ",\n";
  const auto& t = r.topology;
  // This opens the topology object; its closing brace comes after the routes array. The exposure
  // object is built the same way and closes after "nat".
  o += "\"topology\":{\"lan\":" + js(t.lan_bridge) + ",\"wan\":" +
       fmt::format("{{\"proto\":{},\"face\":{},\"up\":{},\"address\":{},\"netmask\":{},\"gateway\":{},\"dns\":{}}}",
                   js(t.wan.proto), js(t.wan.face), jb(t.wan.up), js(t.wan.address), js(t.wan.netmask),
                   js(t.wan.gateway), js(t.wan.dns)) +
       ",\"default_route\":" + js(t.default_route) + ",\n\"interfaces\":" +
       jarr(t.interfaces, [](const Interface& i) {
         // A negative vlan means there is no id and is written as null, so a reader can tell it
         // from vlan 0.
         return fmt::format(
             "\n{{\"name\":{},\"kind\":{},\"role\":{},\"mac\":{},\"up\":{},\"address\":{},\"netmask\":{},\"peer\":{},"
             "\"bridge\":{},\"members\":{},\"parent\":{},\"vlan\":{}}}",
             js(i.name), js(i.kind), js(i.role), js(i.mac), jb(i.up), js(i.address), js(i.netmask), js(i.peer),
             js(i.bridge), jstrs(i.members), js(i.parent), i.vlan >= 0 ? std::to_string(i.vlan) : "null");
       }) +
       ",\n\"routes\":" + jarr(t.routes, [](const Route& x) {
         return fmt::format("{{\"destination\":{},\"via\":{},\"dev\":{},\"text\":{}}}", js(x.destination), js(x.via),
                            js(x.dev), js(x.text));
       }) + "},\n";
  const auto& e = r.exposure;
  o += "\"exposure\":{" + fmt::format("\"face\":{},\"address\":{},\"rule_file\":{},\"filtered\":{},\"dmz\":{},\"upnp\":{},",
                                      js(e.face), js(e.address), js(e.rule_file), jb(e.filtered), js(e.dmz), jb(e.upnp)) +
       "\n\"open\":" + jarr(e.open, [](const OpenPort& p) {
         // The same GRE naming as port_text, but protocol and port stay separate fields for tools
         // to read.
         return fmt::format("{{\"proto\":{},\"port\":{},\"service\":{},\"line\":{}}}", js(p.proto == "47" ? "gre" : p.proto),
                            js(p.port), js(p.service), p.line);
       }) +
       ",\n\"forwards\":" + jarr(e.forwards, [](const Forward& f) {
         return fmt::format("{{\"proto\":{},\"port\":{},\"target\":{},\"source\":{},\"accepted\":{},\"line\":{}}}",
                            js(f.proto), js(f.port), js(f.target), js(f.source), jb(f.accepted), f.line);
       }) +
       ",\n\"vpn\":" + jstrs(e.vpn) + ",\n\"nat\":" + jarr(e.nat, [](const Exposure::Nat& n) {
         return fmt::format("{{\"out\":{},\"to\":{},\"from\":{}}}", js(n.out), js(n.to), js(n.from));
       }) + "},\n";
  o += "\"daemons\":" + jarr(r.daemons, [](const Daemon& d) {
         return fmt::format("\n{{\"name\":{},\"command\":{},\"stage\":{},\"running\":{},\"files\":{},\"missing\":{}}}",
                            js(d.name), js(d.command), js(d.stage), jb(d.running), jstrs(d.files), jstrs(d.missing));
       }) + ",\n";
  o += "\"settings\":" + jarr(r.settings, [](const Setting& s) {
         // The change mark is a single char and has to be made a string for js. A secret's values
         // are written as null, which keeps them distinct from a setting whose value is the empty
         // string.
         return fmt::format("\n{{\"change\":{},\"key\":{},\"secret\":{},\"before\":{},\"after\":{}}}",
                            js(std::string(1, s.change)), js(s.key), jb(s.secret), s.secret ? "null" : js(s.before),
                            s.secret ? "null" : js(s.after));
       }) + ",\n";
  o += "\"files\":" + jarr(r.files, [](const File& f) {
         return fmt::format("{{\"path\":{},\"size\":{}}}", js(f.path), f.size);
       }) + "\n}\n";
  return o;
}

// ---- Graphviz -----------------------------------------------------------------
namespace {
// Quotes a string for Graphviz. Quotes and backslashes get a backslash in front and a real newline
// becomes the two characters \n. Because backslashes are doubled, text that already holds Graphviz
// escapes must not pass through here.
std::string dq(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if (c == '\n') { o += "\\n"; continue; }
    o += c;
  }
  return o + "\"";
}
}  // namespace

std::string to_dot(const Report& r) {
  const auto& t = r.topology;
  std::string o = "digraph router {\n  rankdir=LR;\n  node [fontname=\"Helvetica\", fontsize=10];\n";
  o += "  internet [label=\"Internet\", shape=ellipse];\n";
  // First pass: one node for each interface except the loopback, named by the interface so that
  // the edges written later refer to the same node.
  for (const auto& i : t.interfaces) {
    if (i.kind == "loopback") continue;
    // The label already holds \n as two characters, Graphviz's own line break. That is why it
    // skips dq, which would double the backslash and show it as text, and why the loop below deals
    // with quotes by turning them into apostrophes.
    std::string label = i.name + "\\n" + iface_note(i);
    if (!i.address.empty()) label += "\\n" + i.address + mask_bits(i.netmask);
    std::string shape = i.kind == "bridge" ? "box3d" : i.kind == "wireless" ? "hexagon" : i.kind == "vlan" ? "component" : "box";
    std::string style = i.up ? "solid" : "dashed";
    std::string esc;
    for (char c : label) esc += c == '"' ? '\'' : c;
    o += fmt::format("  {} [label=\"{}\", shape={}, style={}];\n", dq(i.name), esc, shape, style);
  }
  // Second pass: the edges. An interface points to its bridge, while a parent points to the
  // interface built on it, so with rankdir=LR a vlan on eth0 that is in br0 gives eth0, vlan, br0
  // from left to right.
  for (const auto& i : t.interfaces) {
    if (i.kind == "loopback") continue;
    if (!i.bridge.empty()) o += fmt::format("  {} -> {} [label=\"member\"];\n", dq(i.name), dq(i.bridge));
    if (!i.parent.empty()) o += fmt::format("  {} -> {} [label=\"{}\"];\n", dq(i.parent), dq(i.name),
                                            i.kind == "vlan" ? fmt::format("vlan {}", i.vlan) : std::string("virtual"));
  }
  if (!t.wan.face.empty()) {
    std::string label = t.wan.proto + (t.wan.up ? "" : " (down)");
    bool known = false;
    // The WAN interface may be named in the settings part of the topology yet be absent from the
    // interface list. Graphviz would then create a plain node from the edge alone; the explicit
    // node below draws it dashed and marked as not made.
    for (const auto& i : t.interfaces) known = known || i.name == t.wan.face;
    if (!known) o += fmt::format("  {} [label=\"{}\\n(not made)\", shape=box, style=dashed];\n", dq(t.wan.face), t.wan.face);
    o += fmt::format("  {} -> internet [label={}];\n", dq(t.wan.face), dq(label));
  }
  o += "}\n";
  return o;
}

// ---- HTML -------------------------------------------------------------------
namespace {
// Escapes text for HTML element content and double-quoted attributes. It reads the input one
// character at a time and never its own output, so the & of an entity it has just written is not
// escaped again.
std::string he(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}
// Escapes every cell itself, so callers pass raw text. Markup would show up literally, and text
// already through he would be escaped twice.
std::string row(std::initializer_list<std::string> cells) {
  std::string o = "<tr>";
  for (const auto& c : cells) o += "<td>" + he(c) + "</td>";
  return o + "</tr>\n";
}
// Unlike row, this does not escape its cells: they are meant to be literals from this code, not
// values from the report.
std::string head(std::initializer_list<const char*> cells) {
  std::string o = "<tr>";
  for (const char* c : cells) o += std::string("<th>") + c + "</th>";
  return o + "</tr>\n";
}
}  // namespace

std::string to_html(const Report& r, const std::string& svg) {
  std::string o =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Virtual router preview</title>\n"
      "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse;margin-bottom:1em}"
      "td,th{border:1px solid #bbb;padding:2px 6px;text-align:left;font-family:monospace;font-size:90%}"
      "th{background:#eee}.problems td{background:#fee}</style></head><body>\n";
  o += "<h1>Virtual router preview</h1>\n<p>Sandbox " + he(r.root) + "; the trace is " + he(r.trace) + ".</p>\n";
  o += fmt::format("<h2 id=\"problems\">Problems ({})</h2>\n", r.problems.size());
  if (r.problems.empty()) o += "<p>None.</p>\n";
  else {
    o += "<table class=\"problems\">" + head({"stage", "service", "kind", "setting", "line"});
    for (const auto& p : r.problems) o += row({p.stage, p.service, p.kind, p.key, p.text});
    o += "</table>\n";
  }
  const auto& e = r.exposure;
  o += "<h2 id=\"exposure\">Exposure from the WAN</h2>\n";
  // This paragraph doesn't go through row, so each report value needs its own he. The two notes on
  // the filter exclude each other: the second is for a rule file that exists but stops nothing.
  o += "<p>WAN interface " + he(e.face.empty() ? "(none)" : e.face) + (e.address.empty() ? "" : ", address " + he(e.address)) +
       (r.topology.wan.up ? "" : "; the WAN is down") + (e.rule_file.empty() ? "; no rule file was written" : "") +
       (!e.rule_file.empty() && !e.filtered ? "; the filter stops nothing from the WAN" : "") + ".</p>\n";
  // Each heading here follows the end tag of the table before it, so the order of these appends
  // matters. An empty list leaves a table with just its header row.
  o += "<h3>Open ports of the router</h3>\n<table>" + head({"protocol", "port", "service", "rule line"});
  for (const auto& p : e.open) o += row({p.proto == "47" ? "gre" : p.proto, p.port, p.service, std::to_string(p.line)});
  o += "</table>\n<h3>Port forwards</h3>\n<table>" + head({"protocol", "WAN port", "target", "from", "accepted"});
  for (const auto& f : e.forwards)
    o += row({f.proto, f.port, f.target, f.source.empty() ? "anyone" : f.source, f.accepted ? "yes" : "no"});
  // The lists are joined first because row takes one string for each cell. NAT entries are
  // separated by "; ", VPN servers by ", ".
  std::string vpn, nat;
  for (const auto& v : e.vpn) vpn += (vpn.empty() ? "" : ", ") + v;
  for (const auto& n : e.nat) nat += (nat.empty() ? "" : "; ") + n.from + " to " + n.to + " on " + n.out;
  o += "</table>\n<table>" + row({"DMZ host", e.dmz.empty() ? "none" : e.dmz}) + row({"UPnP", e.upnp ? "on" : "off"}) +
       row({"VPN servers", vpn.empty() ? "none" : vpn}) + row({"NAT", nat.empty() ? "none" : nat}) + "</table>\n";
  const auto& t = r.topology;
  o += "<h2 id=\"topology\">Topology</h2>\n";
  o += "<table>" + row({"WAN", t.wan.proto + " on " + t.wan.face + (t.wan.up ? ", up" : ", down") +
                                   (t.wan.address.empty() ? "" : ", " + t.wan.address)}) +
       row({"default route", t.default_route.empty() ? "none" : t.default_route}) + "</table>\n";
  o += "<table>" + head({"interface", "kind", "state", "address", "bridge", "members"});
  for (const auto& i : t.interfaces) {
    std::string m;
    for (const auto& x : i.members) m += (m.empty() ? "" : " ") + x;
    o += row({i.name, iface_note(i), i.up ? "up" : "down", addr_of(i), i.bridge, m});
  }
  o += "</table>\n";
  if (!svg.empty()) {
    // The picture inline: its XML prologue and doctype do not belong in a page.
    size_t at = svg.find("<svg");
    // The SVG goes in unescaped, as it is markup to be drawn. If no "<svg" is found the div stays
    // empty; calling substr with npos would throw.
    o += "<div class=\"picture\">" + (at == std::string::npos ? std::string() : svg.substr(at)) + "</div>\n";
  }
  o += "<table>" + head({"route"});
  for (const auto& rt : t.routes) o += row({rt.text});
  o += "</table>\n";
  o += fmt::format("<h2 id=\"daemons\">Daemons ({})</h2>\n<table>", r.daemons.size()) +
       head({"daemon", "state", "command", "reads", "missing"});
  for (const auto& d : r.daemons) {
    std::string f, m;
    for (const auto& x : d.files) f += (f.empty() ? "" : " ") + x;
    for (const auto& x : d.missing) m += (m.empty() ? "" : " ") + x;
    o += row({d.name, d.running ? "running" : "not running", d.command, f, m});
  }
  o += "</table>\n";
  o += fmt::format("<h2 id=\"settings\">Settings that differ from the factory defaults ({})</h2>\n<table>",
                   r.settings.size()) +
       head({"", "setting", "factory", "now"});
  // For a secret the cells tell just the kind of change: "+" gives an empty cell and "(changed)",
  // "-" gives "(secret)" and "(removed)", "~" gives "(secret)" and "(changed)". Its before and
  // after are not read.
  for (const auto& s : r.settings)
    o += s.secret ? row({std::string(1, s.change), s.key, s.change == '+' ? "" : "(secret)",
                         s.change == '-' ? "(removed)" : "(changed)"})
                  : row({std::string(1, s.change), s.key, s.before, s.after});
  o += "</table>\n";
  o += fmt::format("<h2 id=\"files\">Files written by the boot ({})</h2>\n<table>", r.files.size()) + head({"path", "bytes"});
  for (const auto& f : r.files) o += row({f.path, std::to_string(f.size)});
  o += "</table>\n</body></html>\n";
  return o;
}

}  // namespace preview
