// Fuzzes the bridge configuration reader: a configuration that reads is written back in the
// file form and read again, which must give the same record.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib/error.hpp"
#include "support.hpp"
#include "bridge/config.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velloc::config::Config config;
  try {
    config = velloc::config::Config::parse(std::string(fuzz::text(data, size)));
  } catch (const Error&) {
    return 0;
  }
  if (velloc::config::Config::parse(config.serialize()) != config) {
    std::fprintf(stderr, "the configuration changed in the file form round trip\n");
    std::abort();
  }
  return 0;
}
