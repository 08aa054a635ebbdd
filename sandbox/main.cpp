// tidewell-sandbox: a local stand-in for the referral-management service, its identity
// provider and the chat relay, for tests, the demo and benchmarks. Listens on loopback only.

#include <cstdio>
#include <cstring>

#include "relay.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "relay") == 0) return relay_main(argc - 1, argv + 1);
  std::fputs("tidewell-sandbox: nothing to serve yet\n", stderr);
  return 2;
}
