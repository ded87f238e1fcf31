// Dynamic DNS: the client's file for each kind of provider, the cache of
// the registered address and its snapshot, the client's own check of
// every file, and account values that try to add to the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"
#include "tests/netservices/readers.h"

namespace {

using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;
// Fills the settings store of a sandbox, runs the ddns service there and checks what it leaves
// behind: the client's file, the traced launch, and the cache and log under /tmp/ddns. Settings
// have to be stored before the start, because the start turns them into the file. The cache test
// follows an address through a whole cycle, from the client's cache file into the store, back to a
// file on the next start, and out of both once the account changes. Generated files also go to the
// client's own check, where an empty answer means accepted.
constexpr const char* kConf = "/tmp/ddns/inadyn.conf";
constexpr const char* kLaunch =
    "exec inadyn --cache-dir=/tmp/ddns -e ddns_success --exec-mode=compat -f /tmp/ddns/inadyn.conf "
    "-P /var/run/inadyn.pid -l notice";

void router(const qntest::Sandbox& sb, const Settings& extra) {
  qntest::InProcess in{sb};
  sb.load_defaults(qntest::Factory::table);
  for (const auto& [k, v] : extra) nvram_set(k, v);
}

// ddns_enable holds the provider number rather than a plain switch. Provider 1 uses the bare key
// names and the others carry a suffix, so account(3) sets ddns_username_3.
Settings account(int n, const std::string& host = "home.example.org") {
  std::string sfx = n == 1 ? "" : "_" + std::to_string(n);
  return {{"ddns_enable", std::to_string(n)},
          {"ddns_username" + sfx, "joe"},
          {"ddns_passwd" + sfx, "s3cret pass"},
          {"ddns_hostname" + sfx, host}};
}

TEST(Ddns, ProviderOneFileAndLaunch) {
  qntest::Sandbox sb;
  Settings s = account(1);
  s.insert(s.end(), {{"ddns_wildcard", "1"}, {"ddns_wan_ip", "1"}, {"ddns_force", "30"}});
  router(sb, s);
  sb.clear_trace();
  sb.service({"ddns", "start"});
  // ddns_force counts days and the file wants seconds: 30 * 86400 = 2592000.
  EXPECT_EQ(sb.read(kConf),
            "period = 600\n"
            "forced-update = 2592000\n"
            "provider default@dyndns.org {\n"
            "username = \"joe\"\n"
            "password = \"s3cret pass\"\n"
            "hostname = \"home.example.org\"\n"
            "ssl = true\n"
            "wildcard = true\n"
            "checkip-command = \"/sbin/service checkwanip main\"\n"
            "}\n"
            "\n");
  EXPECT_EQ(sb.mode(kConf), 0600u) << "the file holds the password";
  EXPECT_EQ(sb.trace_lines({"exec"}), Lines{kLaunch});
  EXPECT_EQ(nstest::inadyn_rejects(sb, kConf), "");
  auto logs = sb.trace_lines({"log"});
  EXPECT_NE(std::find(logs.begin(), logs.end(), "log ddns: ddns successfully started"), logs.end());
  // The password must not show up in any traced line, be it the launch or a log entry.
  for (const auto& l : sb.trace_lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST(Ddns, EveryProviderNumberGivesAFileTheClientTakes) {
  for (int n = 1; n <= 31; ++n) {
    qntest::Sandbox sb;
    Settings s = account(n);
    // The custom server and path are stored for each number, but belong to provider 5, whose block
    // is compared in full below.
    s.insert(s.end(), {{"ddns_custom_5", "dyn.example.net"},
                       {"ddns_path_5", "/update?h=%h&ip=%i"},
                       {"ddns_force", "0"},
                       {"ddns_ssl", "0"}});
    router(sb, s);
    sb.service({"ddns", "start"});
    std::string conf = sb.read(kConf);
    EXPECT_EQ(nstest::inadyn_rejects(sb, kConf), "") << n << "\n" << conf;
    EXPECT_NE(conf.find("forced-update = 0\n"), std::string::npos);
    EXPECT_NE(conf.find(n == 7 ? "period = 900\n" : "period = 600\n"), std::string::npos) << n;
    bool user = conf.find("username = \"joe\"\n") != std::string::npos;
    // Providers 11 and 28 get no line with the user name, and 27 gets a fixed word in place of the
    // stored password.
    EXPECT_EQ(user, n != 11 && n != 28) << n;
    EXPECT_EQ(conf.find("password = \"nopassword\"\n") != std::string::npos, n == 27) << n;
    if (n == 5) {
      EXPECT_NE(
          conf.find("custom namecheap {\nusername = \"joe\"\npassword = \"s3cret pass\"\n"
                    "hostname = \"home.example.org\"\nssl = false\n"
                    "ddns-server = \"dyn.example.net\"\nddns-path = \"/update?h=%h&ip=%i\"\n}\n"),
          std::string::npos)
          << conf;
    }
  }
}

TEST(Ddns, OffOrOutOfRange) {
  // 0 means off, 32 is one past the last provider, "1x" must not be read as 1, and an empty value
  // is no number.
  for (const char* n : {"0", "32", "1x", ""}) {
    qntest::Sandbox sb;
    router(sb, {{"ddns_enable", n}});
    // An old log gives the stop something to remove although no client was launched.
    sb.write("/tmp/ddns/ddns.log", "old");
    sb.clear_trace();
    sb.service({"ddns", "start"});
    EXPECT_FALSE(sb.exists(kConf)) << n;
    EXPECT_EQ(sb.trace_lines({"exec"}), Lines{});
    sb.service({"ddns", "stop"});
    EXPECT_FALSE(sb.exists("/tmp/ddns/ddns.log")) << n;
  }
}

TEST(Ddns, CachedAddressSurvivesUntilTheAccountChanges) {
  qntest::Sandbox sb;
  router(sb, account(3, "nas.example.net"));
  sb.service({"ddns", "start"});
  EXPECT_NE(sb.read(kConf).find("provider default@zoneedit.com {\n"), std::string::npos);

  // The client registered 192.0.2.7 and ran its success command.
  sb.write("/tmp/ddns/nas.example.net.cache", "192.0.2.7\n");
  // The command reads the cache file named after the host and stores the address without its line
  // end. Password, host and provider number are stored beside it as a snapshot, which lets a later
  // start tell whether the account is still the same.
  EXPECT_EQ(sb.run("ddns_success", {}).status, 0);
  EXPECT_EQ(sb.get("ddns_cache"), "192.0.2.7");
  EXPECT_EQ(sb.get("ddns_passwd_buf"), "s3cret pass");
  EXPECT_EQ(sb.get("ddns_hostname_buf"), "nas.example.net");
  EXPECT_EQ(sb.get("ddns_enable_buf"), "3");

  // After a reboot the cache file is gone; the start puts the address back.
  sb.service({"ddns", "stop"});
  EXPECT_FALSE(sb.exists("/tmp/ddns/nas.example.net.cache"));
  // The log is planted to tell the two starts apart: with the account unchanged it stays, with a
  // new password it goes.
  sb.write("/tmp/ddns/ddns.log", "log");
  sb.service({"ddns", "start"});
  EXPECT_EQ(sb.read("/tmp/ddns/nas.example.net.cache"), "192.0.2.7");
  EXPECT_TRUE(sb.exists("/tmp/ddns/ddns.log"));

  // A new password: the client must update at once.
  sb.set("ddns_passwd_3", "other");
  sb.service({"ddns", "start"});
  EXPECT_FALSE(sb.exists("/tmp/ddns/nas.example.net.cache"));
  EXPECT_FALSE(sb.exists("/tmp/ddns/ddns.log"));
  // The stored address has to go along with the file, or the next start could put the old one
  // back.
  EXPECT_EQ(sb.get("ddns_cache"), "");
}

TEST(Ddns, AccountValuesNeverAddToTheFile) {
  // The values carry characters that could end or escape a quoted string or begin a new line. Two
  // of them do not contain the word evil, so for those the client's own check is what decides.
  const std::vector<std::string> bad = {"x\"\ncheckip-command = \"/bin/evil\"",
                                        "x\\",
                                        "x\"evil",
                                        "x\r\nevil = 1",
                                        "x\\\"",
                                        "x\tevil"};
  for (const char* key :
       {"ddns_username", "ddns_passwd", "ddns_hostname", "ddns_custom_5", "ddns_path_5"}) {
    for (const auto& v : bad) {
      qntest::Sandbox sb;
      Settings s = account(5);
      s.emplace_back(key, v);
      router(sb, s);
      auto r = sb.service({"ddns", "start"});
      EXPECT_EQ(r.status, 0);
      std::string conf = sb.read(kConf);
      EXPECT_EQ(conf.find("evil"), std::string::npos) << key << ": " << conf;
      EXPECT_EQ(nstest::inadyn_rejects(sb, kConf), "") << key << ": " << conf;
    }
  }
  // A host name names the cache file: it cannot climb out of /tmp/ddns.
  qntest::Sandbox sb;
  // Joined to the cache directory, this name would give /tmp/ddns/../../etc/evil.cache, which is
  // /etc/evil.cache.
  router(sb, account(1, "../../etc/evil"));
  sb.set("ddns_cache", "192.0.2.7");
  sb.set("ddns_enable_buf", "1");
  sb.service({"ddns", "start"});
  sb.service({"ddns_success", "main"});
  EXPECT_FALSE(sb.exists("/etc/evil.cache"));
  // The refused name is left out along with its key, so not even an empty hostname line remains.
  EXPECT_EQ(sb.read(kConf).find("hostname"), std::string::npos);
}

// Debian's client reads the file of a stock board and decides, as at one of
// its checks, whether to send an update for an address that has not
// changed: the last update (the cache file the start restored) was made
// ten minutes or days ago. `ddns_force` 0 forces none before the client's
// own default of 30 days; a number of days forces one after that many.
TEST(Ddns, TheStockClientForcesAnUpdateOnlyAfterTheDaysItIsGiven) {
  if (std::string why = nstest::skip_reason("/usr/sbin/inadyn", true); !why.empty())
    GTEST_SKIP() << why;
  if (nstest::sh("unshare -n true") != 0) GTEST_SKIP() << "cannot make a network namespace";
  struct Case {
    const char* force;
    long long seconds_ago;
    bool forced;
  };
  const long long day = 86400;
  for (const Case& c : {Case{"0", 700, false}, Case{"0", 31 * day, true},
                        Case{"10", 700, false}, Case{"10", 11 * day, true}}) {
    SCOPED_TRACE(std::string("ddns_force ") + c.force + ", " + std::to_string(c.seconds_ago) +
                 " s ago");
    qntest::Sandbox sb;
    sb.write("/etc/board", "daemons=stock\n");
    Settings s = account(1);
    s.insert(s.end(), {{"ddns_force", c.force}, {"ddns_wan_ip", "0"}});
    router(sb, s);
    // The snapshot of the last successful update, and its address.
    sb.service({"ddns_success", "main"});
    sb.set("ddns_cache", "198.51.100.7");
    sb.service({"ddns", "start"});
    const std::string cache = sb.path("/tmp/ddns/home.example.org.cache");
    ASSERT_EQ(qntest::host_file(cache), "198.51.100.7");
    sb.write("/checkip", "#!/bin/sh\necho 198.51.100.7\n", 0755);
    // In a network namespace of its own: an update it sends goes nowhere.
    std::string out;
    nstest::sh("touch -d '-" + std::to_string(c.seconds_ago) + " seconds' '" + cache +
                   "' && timeout 10 unshare -n /usr/sbin/inadyn --once --foreground --no-pidfile "
                   "-l debug -c '" + sb.path("/checkip") + "' --cache-dir='" +
                   sb.path("/tmp/ddns") + "' -f '" + sb.path(kConf) + "'",
               &out);
    ASSERT_NE(out.find("No IP# change detected"), std::string::npos) << out;
    EXPECT_EQ(out.find("Update forced") != std::string::npos, c.forced) << out;
  }
}

}  // namespace
