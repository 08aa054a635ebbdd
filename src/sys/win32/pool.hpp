#pragma once
// Work that may outlive its caller, on Windows: a task handed to the system's thread pool
// rather than to a std::thread of its own. mingw-w64's threads (winpthreads), started detached
// and many at once, now and then start with their argument lost and crash at once (a null read
// in the thread's entry, seen under load); the system's pool has no such fault and keeps its
// threads for the next task.

#include <functional>
#include <memory>
#include <system_error>

#include "sys/win32/wide.hpp"  // <windows.h>, as every Windows file here has it

namespace tidewell::win32 {

namespace detail {
inline void CALLBACK run_pooled(PTP_CALLBACK_INSTANCE instance, void* context) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(context));
  ::CallbackMayRunLong(instance);  // a task may wait on the network or a store for long
  (*task)();
}
}  // namespace detail

// Runs `task` on a thread of the system's pool and returns at once; the task owns what it uses
// and may run after the caller has gone. Throws std::system_error when the pool refuses it.
inline void run_detached(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  if (!::TrySubmitThreadpoolCallback(&detail::run_pooled, owned.get(), nullptr))
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "TrySubmitThreadpoolCallback");
  owned.release();  // the callback owns it now
}

}  // namespace tidewell::win32
