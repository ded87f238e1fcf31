// `make install DESTDIR=dir` lays out the image skeleton: every entry of
// scripts/image-skeleton with its mode or link target, and the program
// under each of its names (docs/image.md).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>
#include <cstdlib>
#include <sstream>
#include <string>

#include "services/services.h"
#include "tests/common/lines.h"
#include "tests/common/live.h"
#include "tests/common/router.h"
#include "tests/common/sandbox.h"

namespace {

// Lays out the image with `make install` into a fresh directory; "" when
// that failed.
std::string install_image() {
  char tmpl[] = "/tmp/qnimage.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return "";
  std::string dest = tmpl;
  std::string out;
  if (qntest::host("DESTDIR=" + dest + " cmake --install " + QN_BUILD_DIR + " --prefix /", &out) !=
      0) {
    ADD_FAILURE() << out;
    return "";
  }
  return dest;
}

// The words of a line of a file or a traced command, as a shell or a
// daemon's configuration reader would cut them.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  for (char c : line + " ") {
    if (std::isspace(static_cast<unsigned char>(c)) || std::strchr("\"'`=;|&()<>,{}$", c)) {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

// Whether a name is one of the program's own: one it answers to, or one
// that would be if its dashes were underscores (a row's name as a peer's
// file may spell it).
bool ours(std::string name) {
  if (service_answers_to(name)) return true;
  std::replace(name.begin(), name.end(), '-', '_');
  return service_answers_to(name);
}

// A command of ours that a file or a command line names: the path it is
// run by on the router, the name the program is run under, and where it
// was found (the file, or the program whose command line names it; never
// the line, which may hold a secret).
struct Command {
  std::string path;
  std::string name;
  std::string where;
};

// The commands of ours that the router's files under /tmp and /var and the
// commands it ran name: a path under /sbin or /usr/sbin, a bare name a peer
// looks up through its PATH (in /sbin on the router), or a link the router
// made into /sbin (the event links, /tmp/udhcpc -> /sbin/rc, run under
// their own names). A name right after a front end that takes a service's
// name (`service checkwanip main`) is that front end's argument, and the
// program a command line runs is one the router runs itself.
std::vector<Command> commands_of_ours(const qntest::Sandbox& sb) {
  std::vector<Command> found;
  auto in_image = [](const std::string& p) {
    return p.starts_with("/sbin/") || p.starts_with("/usr/sbin/");
  };
  auto base = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  auto sweep = [&](const std::string& where, const std::string& text, size_t first) {
    for (const auto& line : qntest::lines(text)) {
      auto w = words_of(line);
      for (size_t i = first; i < w.size(); ++i) {
        const std::string& word = w[i];
        if (!in_image(word) && word.find('/') != std::string::npos) continue;
        if (i > 0) {
          std::string prev = base(w[i - 1]);
          if (prev == "service" || prev == "startservice" || prev == "startservice_f" ||
              prev == "stopservice" || prev == "rc")
            continue;
        }
        if (ours(base(word)))
          found.push_back({in_image(word) ? word : "/sbin/" + word, base(word), where});
      }
    }
  };
  for (const char* top : {"/tmp", "/var"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(sb.path(top), ec)) {
      const std::string where = e.path().string().substr(sb.root().size());
      if (e.is_symlink()) {
        std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (in_image(target) && ours(base(target)))
          found.push_back({target, base(where), where});
        continue;
      }
      if (!e.is_regular_file()) continue;
      std::string text = qntest::host_file(e.path().string());
      if (text.find('\0') != std::string::npos) continue;  // the settings store, not a file of text
      sweep(where, text, 0);
    }
  }
  for (const auto& l : sb.trace_lines({"exec"})) {
    auto w = qntest::words(l.substr(5));
    std::string cmd;
    for (const auto& x : w) cmd += x + " ";
    if (!w.empty()) sweep("the command line of " + w[0], cmd, 1);
  }
  return found;
}

// Where a path of the image leads, within the image ("" when nowhere).
std::string resolved(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::canonical(path, ec);
  return ec ? "" : p.string();
}


TEST(ImageSkeleton, InstallLaysOutEveryEntryOfTheList) {
  const std::string dest = install_image();
  ASSERT_FALSE(dest.empty());
  const std::string list = qntest::host_file(std::string(QN_SOURCE_DIR) + "/scripts/image-skeleton");
  int entries = 0;
  for (const auto& l : qntest::lines(list)) {
    std::istringstream in(l);
    std::string kind, path, a, b;
    in >> kind >> path >> a >> b;
    if (kind != "dir" && kind != "file" && kind != "link") continue;
    ++entries;
    const std::string p = dest + path;
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << path << " is not laid out";
    if (kind == "dir") {
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    } else if (kind == "file") {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 07777, std::stoul(b, nullptr, 8)) << path;
      EXPECT_EQ(qntest::host_file(p), qntest::host_file(std::string(QN_SOURCE_DIR) + "/" + a))
          << path;
    } else {
      std::array<char, 4096> target{};
      ssize_t n = ::readlink(p.c_str(), target.data(), target.size() - 1);
      ASSERT_GT(n, 0) << path << " is not a link";
      EXPECT_EQ(std::string(target.data(), static_cast<size_t>(n)), a) << path;
    }
  }
  EXPECT_GE(entries, 10) << "the list lost its entries";
  EXPECT_EQ(::access((dest + "/sbin/service").c_str(), X_OK), 0);
  for (const char* name : {"nvram", "startservice", "stopservice", "startservice_f",
                           "startservices", "stopservices", "start_single_service", "rc",
                           "ddns_success"}) {
    std::array<char, 256> target{};
    ssize_t n = ::readlink((dest + "/sbin/" + name).c_str(), target.data(), target.size() - 1);
    EXPECT_EQ(n > 0 ? std::string(target.data(), static_cast<size_t>(n)) : "", "service") << name;
  }
  qntest::host("rm -rf " + dest);
}

// The commands of the program's own that its generated files, the links it
// makes and the daemons it launches name, collected from routers that turn
// on each peer that runs one. Each must be laid out by `make install` as
// the program, and the program run under the name the peer runs it by must
// reach its routine rather than take the name for `service`.
TEST(ImageSkeleton, EveryCommandOfOursThatAPeerRunsIsLaidOutAndAnswers) {
  struct Setup {
    const char* what;
    qntest::Settings settings;
    std::vector<std::string> run;  // the name the program runs under, and its words
  };
  const Setup setups[] = {
      {"dynamic DNS",
       {{"ddns_enable", "1"}, {"ddns_username", "u"}, {"ddns_passwd", "p"},
        {"ddns_hostname", "h.example.org"}, {"ddns_wan_ip", "1"}},
       {"service", "ddns", "start"}},
      {"DHCPv6 prefix delegation",
       {{"ipv6_enable", "1"}, {"ipv6_typ", "ipv6pd"}},
       {"service", "dhcp6c", "start"}},
      {"heartbeat login",
       {{"wan_proto", "heartbeat"}, {"hb_server_ip", "10.1.1.1"}, {"ppp_username", "u"},
        {"ppp_passwd", "p"}},
       {"service", "heartbeat_boot", "start"}},
      {"on-demand pppoecd",
       {{"wan_proto", "pppoe"}, {"ppp_demand", "1"}, {"ppp_username", "u"}, {"ppp_passwd", "p"}},
       {"disconnected_pppoe", "0"}},
      {"PPTP server", {{"pptpd_enable", "1"}}, {"service", "pptpd", "start"}},
      {"DHCP WAN", {{"wan_proto", "dhcp"}}, {"service", "wan_boot", "start"}},
      {"PPPoE server",
       {{"pppoeserver_enabled", "1"}, {"pppoeserver_interface", "br0"},
        {"pppoeserver_chaps", "bob:pw:0.0.0.0:on"}, {"filter", "on"}},
       {"service", "pppoeserver", "start"}},
  };
  const std::string image = install_image();
  ASSERT_FALSE(image.empty());
  for (const auto& s : setups) {
    qntest::Router r(s.settings);
    r.sb.run(s.run[0], std::vector<std::string>(s.run.begin() + 1, s.run.end()));
    const auto found = commands_of_ours(r.sb);
    EXPECT_FALSE(found.empty()) << s.what << ": the sweep found no command of ours";
    for (const auto& c : found) {
      SCOPED_TRACE(std::string(s.what) + ", " + c.where);
      EXPECT_EQ(resolved(image + c.path), resolved(image + "/sbin/service"))
          << c.path << " is not laid out as the program";
      EXPECT_TRUE(service_answers_to(c.name)) << c.name << " is not a name the program answers to";
    }
  }
  qntest::host("rm -rf " + image);
}

}  // namespace
