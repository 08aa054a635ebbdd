#pragma once
// Ctrl-C, a request to terminate and a closed terminal as requests to stop. By default each
// ends the process the way it ends any program (killed by it: status 130, 143 or 129 in a
// shell), after the terminal has been put back. A part of the program that can stop cleanly,
// keeping the work done so far, listens while it runs (Listener): the first such request then
// asks it to stop instead of ending the process, and a second one ends the process at once.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tidewell::cancel {

// What asked the program to stop: an interrupt (Ctrl-C), a request to terminate (the system
// shutting down, `kill`), or the terminal going away (a closed window, a dropped connection).
enum class Request { Interrupt, Terminate, HangUp };

// Thrown by an operation that gave up because a stop was asked for (a transfer abandoned, a
// command that kept its work and ended early). An Error, so that whatever keeps its work
// after a failure keeps it after a stop too.
class Stopped : public Error {
 public:
  explicit Stopped(std::string message = "Stopped on request", std::vector<std::string> causes = {})
      : Error(std::move(message), std::move(causes)) {}
};

// What the reader of a Ctrl-C key does with it (a prompt in key mode, where the key raises no
// signal), once the terminal is put back: while a Listener lives, asks it to stop, as the
// interrupt signal would (a second time: ends the process at once), and returns; otherwise
// ends the process as an interrupt does by default and never returns. Never throws.
void interrupt();

// Ends the process as an interrupt ends it by default. Never returns.
[[noreturn]] void end_by_interrupt();

class Listener {
 public:
  // While the listener lives, the first request to stop (an interrupt, a request to terminate
  // or a hang-up, each unless the process was set to ignore it, or interrupt() after a Ctrl-C
  // key) asks to stop: requested() turns true, `stop` (when given) is requested and
  // `on_request` (when given) is called, on a thread of the listener's, never inside a
  // signal handler; `on_request` must not block and must stay callable while the listener
  // lives. A second request while it lives ends the process at once, as that request ends it
  // by default (after whatever handler was in place before the listener has run). Throws
  // Error when another listener lives or the listening cannot be set up.
  explicit Listener(std::function<void()> on_request = {}, std::stop_source stop = std::stop_source(std::nostopstate));
  // Stops listening: a request to stop ends the process again. Returns once `on_request` is
  // no longer running.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Whether a stop has been asked for since the listener began. Thread-safe.
  bool requested() const { return requested_.load(); }
  // What asked first; nothing before anything did. Thread-safe.
  std::optional<Request> request() const;

  // Stops listening and ends the process as what asked to stop ends it by default (by an
  // interrupt when nothing asked). Never returns.
  [[noreturn]] void end_process();

 private:
  friend void interrupt();
  struct Platform;

  void asked(Request request);

  std::atomic<bool> requested_{false};
  std::atomic<int> first_{-1};  // the Request that asked first, as a number
  std::function<void()> on_request_;
  std::stop_source stop_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace tidewell::cancel
