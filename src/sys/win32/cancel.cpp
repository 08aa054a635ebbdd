// The requests to stop on Windows: the console's control events, through a handler of
// SetConsoleCtrlHandler put in place when the program starts, for the whole run. Ctrl-C and
// Ctrl-Break are interrupts, a closed console window a hang-up, the user signing off or the
// system shutting down a request to terminate. The system calls the handler on a thread of its
// own, after any handler put in place later (the console's, say). While a listener lives, the
// first request goes to the listener's thread and the handler tells the system it is handled;
// a second one, or one with no listener, ends the process with STATUS_CONTROL_C_EXIT
// (0xC000013A: a parent on Linux under Wine sees 58), as the system's own handler ends a
// console program on Ctrl-C (Wine's ends it with status 0). A process started with Ctrl-C
// ignored (SetConsoleCtrlHandler(NULL, TRUE), CREATE_NEW_PROCESS_GROUP) never sees it,
// listener or not.
#include "sys/cancel.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/error.hpp"
#include "sys/win32/wide.hpp"

namespace tidewell::cancel {
namespace {

// How long the handler of a closed window, a sign-off or a shutdown holds the process up: the
// system ends the process once the handler returns (and after about 5 s in any case), so the
// listener's part gets this long to keep its work and end the process itself.
constexpr auto kEndingGrace = std::chrono::milliseconds(4500);

// The listening listener, whether it has been asked once, and the requests the handler (or
// interrupt()) passed on to the listener's thread, all under g_mutex. One listener at a time.
std::mutex g_mutex;
Listener* g_listener = nullptr;
bool g_asked = false;
std::deque<Request> g_requests;
bool g_quit = false;             // the listener's thread is to end
std::condition_variable g_wake;  // for the listener's thread: a request, or the end
std::condition_variable g_gone;  // the listener stopped listening

// Hands `request` to the listener's thread. Under g_mutex, with a listener.
void pass_on(Request request) {
  g_requests.push_back(request);
  g_wake.notify_one();
}

BOOL WINAPI on_control(DWORD event) {
  Request request = Request::Interrupt;
  if (event == CTRL_CLOSE_EVENT) request = Request::HangUp;
  if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) request = Request::Terminate;
  std::unique_lock lock(g_mutex);
  if (!g_listener || g_asked) {
    lock.unlock();
    end_by_interrupt();
  }
  g_asked = true;
  pass_on(request);
  if (request != Request::Interrupt) {
    Listener* listener = g_listener;
    g_gone.wait_for(lock, kEndingGrace, [&] { return g_listener != listener; });
  }
  return TRUE;
}

// Puts the handler in place, once; whether it is.
bool handler_in_place() {
  static const bool in_place = ::SetConsoleCtrlHandler(on_control, TRUE) != 0;
  return in_place;
}

// When the program starts, so that Ctrl-C ends it as it ends a console program on Windows
// before anything listens too.
[[maybe_unused]] const bool g_in_place_at_start = handler_in_place();

}  // namespace

// The thread that takes the requests to the listener.
struct Listener::Platform {
  std::thread thread;
  bool listening = false;

  // Ends the thread; `listener` no longer hears anything. Returns once the thread has ended.
  void stop(Listener* listener) {
    if (!listening) return;
    listening = false;
    {
      std::lock_guard lock(g_mutex);
      if (g_listener == listener) g_listener = nullptr;
      g_quit = true;
    }
    g_gone.notify_all();
    g_wake.notify_all();
    if (thread.joinable()) thread.join();
  }
};

void end_by_interrupt() { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

void interrupt() {
  {
    std::lock_guard lock(g_mutex);
    if (g_listener && !g_asked) {
      g_asked = true;
      pass_on(Request::Interrupt);
      return;
    }
  }
  end_by_interrupt();
}

Listener::Listener(std::function<void()> on_request, std::stop_source stop)
    : on_request_(std::move(on_request)), stop_(std::move(stop)), platform_(std::make_unique<Platform>()) {
  std::lock_guard lock(g_mutex);
  if (g_listener) throw Error("Cannot listen for an interrupt", {"another part of the program listens already"});
  if (!handler_in_place())
    throw Error("Cannot listen for an interrupt", {"the console's control handler could not be put in place"});
  g_asked = false;
  g_quit = false;
  g_requests.clear();
  try {
    platform_->thread = std::thread([this] {
      std::unique_lock lock(g_mutex);
      for (;;) {
        g_wake.wait(lock, [] { return g_quit || !g_requests.empty(); });
        if (g_quit) return;
        const Request request = g_requests.front();
        g_requests.pop_front();
        lock.unlock();
        asked(request);
        lock.lock();
      }
    });
  } catch (const std::system_error& e) {
    throw Error("Cannot listen for an interrupt", {e.what()});
  }
  platform_->listening = true;
  g_listener = this;
}

Listener::~Listener() { platform_->stop(this); }

void Listener::end_process() {
  platform_->stop(this);
  end_by_interrupt();  // Windows ends a console program the same way for each of them
}

}  // namespace tidewell::cancel
