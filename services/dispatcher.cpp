// The command line `service <name> start|stop|restart|main args... [-f]`.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/services.h"

namespace {

// Keeps the labels in one column with 8-column tab stops. The name starts at column 8, and the
// tabs after it bring the label to column 32: a 7-letter name ends at 15 and needs three tabs, a
// 15-letter one ends at 23 and needs two, a 16-letter one ends at 24 and needs one. This holds up
// to 23 characters, the length of "restarthostapd_ifneeded"; a longer name pushes its label to a
// later stop.
void print_row(const char* name, const std::string& label) {
  size_t len = std::strlen(name);
  if (len > 15)
    std::printf("\t%s\t%s\n", name, label.c_str());
  else if (len >= 8)
    std::printf("\t%s\t\t%s\n", name, label.c_str());
  else
    std::printf("\t%s\t\t\t%s\n", name, label.c_str());
}

// Prints two lists from one table, both in row order. A row with handlers and a main routine, such
// as pptpd, appears in both.
int usage(const char* argv0, std::span<const service_entry> table) {
  std::printf("%s servicename start|stop|restart|main args... [-f]\n", argv0);
  std::printf("options:\n");
  std::printf("-f : force start of service, no matter if neccessary\n");
  std::printf("List of services:\n");
  for (const auto& e : table) {
    // Rows that have neither start nor stop are left to the second list, so a row such as beep
    // shows up there alone.
    if (e.start == nullptr && e.stop == nullptr) continue;
    // The label follows the same conditions that service_dispatch tests, so the listing and the
    // accepted methods must change together. For example, dnsmasq has its own restart and is
    // marked native, cron has start and stop only and is marked emulated, and pppoe has stop alone
    // and gets no restart mark.
    std::string label;
    if (e.start != nullptr) label += "[start] ";
    if (e.stop != nullptr) label += "[stop] ";
    if (e.restart != nullptr)
      label += "[restart] (native) ";
    else if (e.start != nullptr && e.stop != nullptr)
      label += "[restart] (emulated) ";
    print_row(e.name, label);
  }
  std::printf("\nList of main routines:\n");
  for (const auto& e : table)
    if (e.main != nullptr) print_row(e.name, "[main]");
  std::fflush(stdout);
  // Returned from the program's main, -1 reaches the shell as exit status 255.
  return -1;
}

// Starts the row unless its watched settings are unchanged and its
// process still runs (or -f asks for it anyway).
void start_decision(const service_entry& e, bool force) {
  qn_debug(2, "call start for %s\n", e.name);
  // Without a deps function there is nothing to compare, so the handler runs on every call and -f
  // makes no difference. The cron row is of this kind.
  if (e.deps == nullptr) {
    e.start();
    return;
  }
  const char* list = e.deps();
  qn_debug(2, "%s_deps exists, check nvram params %s\n", e.name, list != nullptr ? list : "");
  // Run after the handler in each branch below that starts the service. The result of nvram_states
  // is dropped here, since the decision has already been made. The null check lets those branches
  // call it without testing the list again.
  auto record = [list] {
    if (list != nullptr) nvram_states(list);
  };
  // A null list counts as changed and starts the service. It must be tested first, because the
  // short circuit keeps the null pointer from reaching nvram_states. A nonzero answer is taken to
  // mean that a watched setting changed.
  if (list == nullptr || nvram_states(list) != 0) {
    e.start();
    record();
    return;
  }
  // Reached only when the watched settings are unchanged. A row may have deps without proc, as
  // vpn_modules does; then no process is checked and only -f can still cause a start.
  if (e.proc != nullptr) {
    qn_debug(2, "%s_proc exists, check process\n", e.name);
    // Unchanged settings are no reason to skip the start if the daemon is gone, so -1 from pidof
    // leads to the same start and record steps as a change does.
    if (pidof(e.proc()) == -1) {
      qn_debug(2, "process died or is not existing, trigger restart\n");
      e.start();
      record();
      return;
    }
  }
  // By now the settings are unchanged and the process, where the row names one, was found. Without
  // -f the function ends here having started nothing.
  if (force) {
    e.start();
    record();
  }
}

}  // namespace

// Scans from the first row, so if two rows shared a name the earlier one would win. The result
// points into the caller's table and stays valid only as long as the array behind the span.
const service_entry* find_service(std::span<const service_entry> table, const char* name) {
  // The loop variable has to be a reference: with a copy, the returned address would be that of a
  // local that is gone after the return.
  for (const auto& e : table)
    if (std::strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

int service_dispatch(int argc, char** argv, std::span<const service_entry> table) {
  airbag_init();
  // Both a name and a method are needed, so "service dnsmasq" alone (argc 2) prints the listing.
  // The check also guards the reads of argv[1] and argv[2] below.
  if (argc <= 2) return usage(argv[0], table);
  const char* name = argv[1];
  const char* method = argv[2];
  qn_debug(2, "call service for %s\n", name);
  // The flag counts only as the word right after the method. It matters to start alone; after
  // "main" the same word is passed on to the routine as an ordinary argument.
  bool force = argc > 3 && std::strcmp(argv[3], "-f") == 0;
  airbag_setpostinfo(name);
  const service_entry* e = find_service(table, name);
  // The name is settled before the settings store is checked, so an unknown service gives -1 even
  // when the store cannot be read.
  if (e == nullptr) {
    qn_debug(2, "function %s_%s not found\n", method, name);
    std::fprintf(stderr, "method %s not found\n", name);
    return -1;
  }
  // A handler on a store it cannot read would act on every setting as
  // unset. devinit comes first: it mounts the /tmp the store lives in.
  if (std::strcmp(name, "devinit") != 0 && !nvram_readable()) {
    std::fprintf(stderr, "service: cannot read the settings store: %s\n", nvram_error().c_str());
    // A status of 1 keeps an unreadable store apart from an unknown name or method, which give -1.
    return 1;
  }
  // Each method is matched together with the handler it needs. A valid method on a row without
  // that handler therefore passes all the tests and ends at the last return, for example "service
  // beep start".
  if (std::strcmp(method, "start") == 0 && e->start != nullptr) {
    start_decision(*e, force);
    // The handler's own result is dropped. A 0 means that the request was handled, also when
    // start_decision found no reason to start anything.
    return 0;
  }
  if (std::strcmp(method, "stop") == 0 && e->stop != nullptr) {
    qn_debug(2, "call stop for %s\n", name);
    e->stop();
    return 0;
  }
  // Accepted when the row has its own restart or both halves to build one from. A row with stop
  // alone, such as dhcpc, is refused instead of being stopped and left down.
  if (std::strcmp(method, "restart") == 0 &&
      (e->restart != nullptr || (e->start != nullptr && e->stop != nullptr))) {
    qn_debug(2, "call restart for %s\n", name);
    // The row's own restart takes precedence over the stop and start pair, even where all three
    // exist, as for snmp.
    if (e->restart != nullptr) {
      e->restart();
    } else {
      // The stop has to come first, or it would take down what was just started. Start is called
      // directly and not through start_decision, so unchanged settings cannot keep the service
      // down after its stop.
      e->stop();
      e->start();
    }
    return 0;
  }
  if (std::strcmp(method, "main") == 0 && e->main != nullptr) {
    qn_debug(2, "call main for %s\n", name);
    // The routine sees its own name first, then the words after "main".
    std::vector<char*> args;
    // One name, argc - 3 words and the closing null make argc - 1 entries, so this reservation
    // covers them all without growing the vector.
    args.reserve(static_cast<size_t>(argc));
    // The name is argv[1], a writable string to begin with, so the cast only gives back the type
    // it had before it was held as const.
    args.push_back(const_cast<char*>(name));
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    // Closes the list the way a C argv ends; the entry is not included in the count passed on.
    args.push_back(nullptr);
    // "service ipup main ppp0 x" has argc 5, and the routine gets argc 3 with "ipup", "ppp0", "x".
    // Unlike start, stop and restart, the routine's result becomes the command's status.
    return e->main(argc - 2, args.data());
  }
  // Also reached by a known method whose handler the row lacks, not just by a misspelt one.
  qn_debug(2, "function %s_%s not found\n", method, name);
  return -1;
}
