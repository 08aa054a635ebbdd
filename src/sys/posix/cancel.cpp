// The requests to stop on POSIX: SIGINT, SIGTERM and SIGHUP. While a listener lives, a handler
// of those that the process does not ignore writes which one came to a pipe, and a thread of
// the listener's reads it; a second one puts back the handler that was there before and raises
// the signal again, which ends the process.
#include "sys/cancel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "lib/error.hpp"
#include "sys/posix/signals.hpp"

namespace tidewell::cancel {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr Request kRequests[] = {Request::Interrupt, Request::Terminate, Request::HangUp};

int signal_of(Request request) {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (kRequests[i] == request) return kSignals[i];
  return SIGINT;
}

// The listening listener, the write end of its wake-up pipe, whether it has been asked once,
// and the actions it replaced (with which of them it did replace). The signal handler reads
// only these and calls only write, sigaction, sigprocmask and raise.
std::mutex g_mutex;
Listener* g_listener = nullptr;  // under g_mutex
volatile sig_atomic_t g_wake_fd = -1;
volatile sig_atomic_t g_asked = 0;
struct sigaction g_old_actions[std::size(kSignals)];
volatile sig_atomic_t g_replaced[std::size(kSignals)] = {};

// Puts back the action that was in place before the listener took `sig` over.
void put_back(int sig) {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != sig || !g_replaced[i]) continue;
    sigaction(sig, &g_old_actions[i], nullptr);
    g_replaced[i] = 0;
  }
}

// Ends the process by `sig` through the action that was in place before the listener (a
// temporary file's clean-up, say), or as `sig` does by default. Async-signal-safe.
[[noreturn]] void end_by(int sig) {
  put_back(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  signals::end_process_by(sig);  // the earlier action returned
}

void on_request_signal(int sig) {
  if (g_asked) end_by(sig);
  g_asked = 1;
  const int saved = errno;
  char which = 0;
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (kSignals[i] == sig) which = static_cast<char>(i);
  if (g_wake_fd >= 0) [[maybe_unused]]
    ssize_t w = ::write(g_wake_fd, &which, 1);
  errno = saved;
}

}  // namespace

// A pipe the signals write to, the thread that reads it and calls the listener, and a pipe
// that ends the thread.
struct Listener::Platform {
  int wake[2] = {-1, -1};
  int quit[2] = {-1, -1};
  std::thread thread;
  bool listening = false;

  ~Platform() {
    for (int fd : {wake[0], wake[1], quit[0], quit[1]})
      if (fd >= 0) ::close(fd);
  }

  // Puts the signals' actions back and ends the thread; `listener` no longer hears anything.
  // Returns once the thread has ended.
  void stop(Listener* listener) {
    if (!listening) return;
    listening = false;
    {
      std::lock_guard lock(g_mutex);
      for (int sig : kSignals) put_back(sig);
      g_wake_fd = -1;
      if (g_listener == listener) g_listener = nullptr;
    }
    const char one = 1;
    [[maybe_unused]] ssize_t w = ::write(quit[1], &one, 1);
    if (thread.joinable()) thread.join();
  }
};

void end_by_interrupt() { signals::end_process_by(SIGINT); }

void interrupt() {
  {
    std::lock_guard lock(g_mutex);
    if (g_listener) {
      if (g_asked) end_by(SIGINT);
      g_asked = 1;
      const char which = 0;
      [[maybe_unused]] ssize_t w = ::write(g_listener->platform_->wake[1], &which, 1);
      return;
    }
  }
  end_by_interrupt();
}

Listener::Listener(std::function<void()> on_request, std::stop_source stop)
    : on_request_(std::move(on_request)), stop_(std::move(stop)), platform_(std::make_unique<Platform>()) {
  std::lock_guard lock(g_mutex);
  if (g_listener) throw Error("Cannot listen for an interrupt", {"another part of the program listens already"});
  Platform& p = *platform_;
  if (::pipe2(p.wake, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(p.quit, O_CLOEXEC) != 0)
    throw Error("Cannot listen for an interrupt", {std::strerror(errno)});
  p.thread = std::thread([this] {
    Platform& p = *platform_;
    for (;;) {
      pollfd fds[2] = {{p.wake[0], POLLIN, 0}, {p.quit[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      char bytes[64];
      for (ssize_t n; (n = ::read(p.wake[0], bytes, sizeof bytes)) > 0;)
        for (ssize_t i = 0; i < n; ++i)
          asked(kRequests[static_cast<std::size_t>(bytes[i]) < std::size(kRequests) ? bytes[i] : 0]);
    }
  });
  g_asked = 0;
  g_wake_fd = p.wake[1];
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction old {};
    if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
    // A signal the user set the program to ignore (nohup) stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_request_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    g_old_actions[i] = old;
    g_replaced[i] = 1;
    sigaction(kSignals[i], &action, nullptr);
  }
  p.listening = true;
  g_listener = this;
}

Listener::~Listener() { platform_->stop(this); }

void Listener::end_process() {
  const int sig = signal_of(request().value_or(Request::Interrupt));
  // The earlier actions go back first, so that the signal raised now meets the action that
  // was in place before the listener.
  platform_->stop(this);
  end_by(sig);
}

}  // namespace tidewell::cancel
