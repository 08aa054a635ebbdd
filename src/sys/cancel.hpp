#pragma once
// Ctrl-C as a request to stop. By default an interrupt ends the process the way it ends any
// program (killed by the interrupt: status 130 in a shell), after the terminal has been put
// back. A part of the program that can stop cleanly, keeping the work done so far, listens
// while it runs (Listener): an interrupt then asks it to stop instead of ending the process.

#include <atomic>
#include <functional>
#include <memory>

namespace tidewell::cancel {

// What the reader of a Ctrl-C key does with it (a prompt in key mode, where the key raises no
// signal), once the terminal is put back: while a Listener lives, asks it to stop, as the
// interrupt signal would, and returns; otherwise ends the process as an interrupt does by
// default and never returns. Never throws.
void interrupt();

// Ends the process as an interrupt ends it by default. Never returns.
[[noreturn]] void end_by_interrupt();

class Listener {
 public:
  // While the listener lives, an interrupt (the interrupt signal, or interrupt() called after
  // a Ctrl-C key) asks to stop: requested() turns true and `on_request`, when given, is called
  // for each interrupt on a thread of the listener's, never inside a signal handler; it must
  // not block and must stay callable while the listener lives. Throws Error when another
  // listener lives or the listening cannot be set up.
  explicit Listener(std::function<void()> on_request = {});
  // Stops listening: an interrupt ends the process again. Returns once `on_request` is no
  // longer running.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Whether a stop has been asked for since the listener began. Thread-safe.
  bool requested() const { return requested_.load(); }

 private:
  friend void interrupt();
  struct Platform;

  void asked();

  std::atomic<bool> requested_{false};
  std::function<void()> on_request_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace tidewell::cancel
