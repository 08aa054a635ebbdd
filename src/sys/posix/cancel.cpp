#include "sys/cancel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/error.hpp"
#include "sys/posix/signals.hpp"

namespace tidewell::cancel {
namespace {

// The listening listener and the write end of its wake-up pipe; the signal handler only
// writes one byte there.
std::mutex g_mutex;
Listener* g_listener = nullptr;  // under g_mutex
volatile sig_atomic_t g_wake_fd = -1;

void on_interrupt(int) {
  const int saved = errno;
  const char one = 1;
  if (g_wake_fd >= 0) [[maybe_unused]] ssize_t w = ::write(g_wake_fd, &one, 1);
  errno = saved;
}

}  // namespace

// A pipe the interrupt signal writes to, the thread that reads it and calls the listener, and
// the signal action to put back.
struct Listener::Platform {
  int wake[2] = {-1, -1};
  int quit[2] = {-1, -1};
  struct sigaction old_action {};
  std::thread thread;

  ~Platform() {
    for (int fd : {wake[0], wake[1], quit[0], quit[1]})
      if (fd >= 0) ::close(fd);
  }
};

void end_by_interrupt() { signals::end_process_by(SIGINT); }

void interrupt() {
  {
    std::lock_guard lock(g_mutex);
    if (g_listener) {
      const char one = 1;
      [[maybe_unused]] ssize_t w = ::write(g_listener->platform_->wake[1], &one, 1);
      return;
    }
  }
  end_by_interrupt();
}

Listener::Listener(std::function<void()> on_request)
    : on_request_(std::move(on_request)), platform_(std::make_unique<Platform>()) {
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
      while (::read(p.wake[0], bytes, sizeof bytes) > 0) asked();
    }
  });
  g_wake_fd = p.wake[1];
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &p.old_action);
  g_listener = this;
}

Listener::~Listener() {
  Platform& p = *platform_;
  {
    std::lock_guard lock(g_mutex);
    sigaction(SIGINT, &p.old_action, nullptr);
    g_wake_fd = -1;
    g_listener = nullptr;
  }
  const char one = 1;
  [[maybe_unused]] ssize_t w = ::write(p.quit[1], &one, 1);
  p.thread.join();
}

void Listener::asked() {
  requested_.store(true);
  if (on_request_) on_request_();
}

}  // namespace tidewell::cancel
