#pragma once
// How a process that an interrupt ended the default way looks to the test that started it (a
// death test's predicate): killed by SIGINT on POSIX; on Windows ended with the status
// STATUS_CONTROL_C_EXIT (0xC000013A), as the system's own Ctrl-C handler ends a console
// program.

#include <gtest/gtest.h>

#include <csignal>

namespace tidewell::testing {

#ifdef _WIN32
inline ::testing::ExitedWithCode ended_by_interrupt() {
  return ::testing::ExitedWithCode(static_cast<int>(0xC000013AU));
}
#else
inline ::testing::KilledBySignal ended_by_interrupt() { return ::testing::KilledBySignal(SIGINT); }
#endif

}  // namespace tidewell::testing
