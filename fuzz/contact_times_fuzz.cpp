// Fuzzes the contact-time file reader: the input is written as "contact_times.csv" in a
// scratch working directory and loaded.

#include <cstdint>
#include <cstdlib>

#include "store/contact_times.hpp"
#include "lib/error.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_scratch("contact_times.csv", fuzz::text(data, size));
  try {
    for (const auto& [id, minutes] : contact_times::load(workspace::Workspace::open(fuzz::scratch_dir()))) {
      // An id runs to the first comma, so none can hold one.
      if (id.find(',') != std::string::npos) std::abort();
      (void)minutes;
    }
  } catch (const Error&) {
  }
  return 0;
}
