// tidewell-sandbox: a local stand-in for the referral-management service, its identity
// provider and the chat relay, for tests, the demo and benchmarks. Listens on loopback only.

#include <cstdio>

int main() {
  std::fputs("tidewell-sandbox: nothing to serve yet\n", stderr);
  return 2;
}
