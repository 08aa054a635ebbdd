#pragma once
// The id of the running process, as the system numbers processes (what a FileLock writes).

#include <cstdint>

namespace tidewell::testing {

std::uint64_t this_process_id();

}  // namespace tidewell::testing
