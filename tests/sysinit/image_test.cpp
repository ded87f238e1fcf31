// `make install DESTDIR=dir` lays out the image skeleton: every entry of
// scripts/image-skeleton with its mode or link target, and the program
// under each of its names (docs/image.md).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/common/lines.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"

namespace {

TEST(ImageSkeleton, InstallLaysOutEveryEntryOfTheList) {
  char tmpl[] = "/tmp/qnimage.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dest = tmpl;
  std::string out;
  ASSERT_EQ(qntest::host("DESTDIR=" + dest + " cmake --install " + QN_BUILD_DIR + " --prefix /",
                         &out),
            0)
      << out;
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

}  // namespace
