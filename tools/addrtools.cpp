/*
 * Small command-line tools that give shell scripts address facts on standard output. The address
 * formatter takes either one address/cidr word or an address and a netmask, turns both forms into
 * the same address and mask pair, and derives the requested form from that. Bad input goes to
 * standard error with exit status 1.
 */
#include <cstdio>
#include <string>

#include "platform/inet.h"
#include "tools/tools.h"

namespace {

constexpr const char* kIpfmtUsage =
    "ipfmt <print option> <addr> <netmask>\n"
    "ipfmt <print option> <addr/cidr>\n"
    "\n"
    "print options:\n"
    "        b  : broadcast\n"
    "        n  : network\n"
    "        c  : cidr\n"
    "        N  : netmask\n"
    "\n";

void put_line(const std::string& s) { std::puts(s.c_str()); }

}  // namespace

int ipfmt_main(int argc, char** argv) {
  if (argc <= 2) {
    std::puts(kIpfmtUsage);
    return 0;
  }
  const char option = argv[1][0];
  in_addr addr{};
  in_addr mask{};
  if (argc == 3) {
    if (inet_cidr_to_addr(argv[2], &addr, &mask) == INET_EINVAL) {
      std::fputs("invalid cidr string\n", stderr);
      return 1;
    }
  } else {
    if (!inet_from_text(argv[2], &addr)) {
      std::fputs("invalid address\n", stderr);
      return 1;
    }
    if (!inet_from_text(argv[3], &mask)) {
      std::fputs("invalid netmask\n", stderr);
      return 1;
    }
  }
  switch (option) {
    case 'N':
      put_line(inet_to_text(mask));
      break;
    case 'n':
      put_line(inet_to_text(inet_netaddr_of(addr, mask)));
      break;
    case 'b':
      put_line(inet_to_text(inet_bcastaddr_of(inet_netaddr_of(addr, mask), mask)));
      break;
    case 'c':
      put_line(inet_addr_to_cidr(addr, mask));
      break;
    default:
      // A script that passed a wrong letter must see the failure rather
      // than an address line it did not ask for.
      std::fprintf(stderr, "invalid option\n%s", kIpfmtUsage);
      return 1;
  }
  return 0;
}

int getipmask_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "%s <ifname>\n", argv[0]);
    return 1;
  }
  // Unlike the formatter's put_line, fputs adds no newline.
  std::fputs(get_ipfrominterface(argv[1]).c_str(), stdout);
  return 0;
}

int getmask_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "%s <netmask>\n", argv[0]);
    return 1;
  }
  std::printf("%d", getmask(argv[1]));
  return 0;
}
