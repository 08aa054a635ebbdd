#include "this_process.hpp"

#ifdef _WIN32
#include <process.h>  // _getpid: the process id as the system numbers it, without windows.h's macros
#else
#include <unistd.h>
#endif

namespace tidewell::testing {

std::uint64_t this_process_id() {
#ifdef _WIN32
  return static_cast<std::uint64_t>(::_getpid());
#else
  return static_cast<std::uint64_t>(::getpid());
#endif
}

}  // namespace tidewell::testing
