// Fuzzes the report file reader: a report that reads is printed, written back in the file
// form and read again, which must give the same report.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "lib/error.hpp"
#include "domain/report.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  report::Report report;
  try {
    report = report::Report::from_json(std::string(fuzz::text(data, size)));
  } catch (const Error&) {
    return 0;
  }
  std::ostringstream out;
  (void)report.pretty_print(out);
  if (report::Report::from_json(report.to_json()) != report) {
    std::fprintf(stderr, "the report changed in the file form round trip\n");
    std::abort();
  }
  return 0;
}
