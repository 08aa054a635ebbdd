// The process's guard on Windows, the counterpart of process_test.cpp: after the call a crash
// ends the process at once with the exception's code, with no error dialog and no crash
// debugger or error report (under Wine, winedbg would start and print the registers and the
// stack), and the programs it starts inherit the error mode. In a child, so that the test
// program keeps its own crash handling.

#include "sys/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tidewell::process {
namespace {

TEST(ProcessWindows, ACrashEndsTheProcessAtOnceWithNoDialogNorReport) {
  EXPECT_EXIT(
      {
        ::SetErrorMode(0);
        disable_core_dumps();
        const UINT mode = ::GetErrorMode();
        if (!(mode & SEM_NOGPFAULTERRORBOX)) std::exit(10);
        if (!(mode & SEM_FAILCRITICALERRORS)) std::exit(11);
        ::RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
        std::exit(12);
      },
      ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)), "");
}

}  // namespace
}  // namespace tidewell::process
