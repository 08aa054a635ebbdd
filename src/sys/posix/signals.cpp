#include "sys/posix/signals.hpp"

#include <signal.h>
#include <unistd.h>

namespace tidewell::signals {

void end_process_by(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // only reached if the signal could not end the process
}

}  // namespace tidewell::signals
