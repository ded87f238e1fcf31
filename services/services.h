// The service table and the dispatcher.
#pragma once

#include <span>
#include <string_view>

struct service_entry {
  const char* name;
  int (*start)();
  const char* (*deps)();
  const char* (*proc)();
  int (*stop)();
  int (*main)(int argc, char** argv);
  int (*restart)();
};

// The table of every service, in listing order.
std::span<const service_entry> service_table();

// Finds a row by exact name; nullptr when there is none.
const service_entry* find_service(std::span<const service_entry> table, const char* name);

// `service <name> <method> [args...] [-f]` against a table. Returns the exit
// status (255 is returned as -1, as the command reports it).
int service_dispatch(int argc, char** argv, std::span<const service_entry> table);

// The front ends the one binary offers under other names (argv[0]).
int service_multicall(int argc, char** argv);

// Whether the binary run under this name (the base name of argv[0]) reaches
// one of its front ends or an event routine, rather than taking the name
// for `service` and printing its usage.
bool service_answers_to(std::string_view name);
