// The process's guard on Windows. Windows has no core files; what would write the process's
// memory out is Windows Error Reporting, which on a crash may keep a dump (a minidump, or a
// full one where the machine is set up for it: the LocalDumps key) and may send it on, and a
// debugger set to start on a crash (AeDebug; under Wine, winedbg). Here:
// - a crash ends the process at once with the exception's code, from the process's own
//   top-level exception filter, so that neither the reporting nor a crash debugger is started;
// - no error dialog box, for a crash or a missing drive (SetErrorMode, which the programs the
//   process starts inherit);
// - should a report be made all the same, it holds no heap (WerSetFlags), where the password,
//   the token and the cookies lie.
// What this does not prevent: a debugger attached before the crash (it sees the exception
// first), the failures the system ends without running any filter (a detected stack buffer
// overrun or heap corruption, __fastfail), and another process of the same user reading the
// memory while the program runs (OpenProcess with PROCESS_VM_READ, a dump taken from Task
// Manager): Windows has no flag that keeps a process's own user out.
#include "sys/process.hpp"

#include "sys/win32/wide.hpp"

// Declared here: mingw-w64's <werapi.h> does not compile on its own. In kernel32.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace tidewell::process {
namespace {

// werapi.h's flag for a report without the process's heap (mingw-w64's header lacks it).
constexpr DWORD kReportWithoutHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP

LONG WINAPI end_at_once(EXCEPTION_POINTERS* exception) {
  ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;  // not reached
}

}  // namespace

void disable_core_dumps() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(end_at_once);
  ::WerSetFlags(kReportWithoutHeap);
}

}  // namespace tidewell::process
