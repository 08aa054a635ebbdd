#pragma once
// What the program's own handlers of fatal signals share: after cleaning up (the terminal
// mode, temporary files), the process still ends the way the signal ends it by default, so
// that a parent sees "killed by SIGINT" and not an ordinary exit.

namespace tidewell::signals {

// Restores the default disposition of `sig`, unblocks it and raises it; falls back to
// _exit(128 + sig) should the signal not end the process. Async-signal-safe; never returns.
[[noreturn]] void end_process_by(int sig);

}  // namespace tidewell::signals
