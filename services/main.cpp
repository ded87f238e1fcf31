/*
 * Passes the command line to service_multicall and returns its result as the exit status.
 */
#include "services/services.h"

int main(int argc, char** argv) { return service_multicall(argc, argv); }
