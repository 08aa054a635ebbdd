#include "sys/process.hpp"

#include <sys/resource.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace tidewell::process {

void disable_core_dumps() {
  // The limit keeps a core file from being written; the hard limit too, so nothing later in
  // the process (or a program it starts) can raise it again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  // A core_pattern that pipes to a handler takes no notice of the limit: a process that is
  // not dumpable is not dumped at all, and no other process of the user may attach to it.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace tidewell::process
