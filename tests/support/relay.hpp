#pragma once
// Launches the sandbox chat relay (`tidewell-sandbox relay`) for a test: on a free loopback
// port, with a script of writes, waits until it listens, counts its connections, stops it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ports.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing {

class SandboxRelay {
 public:
  // Starts the relay with `script` (JSON text in the relay's script form, see
  // sandbox/relay.hpp) and returns once it listens. Throws std::runtime_error when it cannot
  // be started or does not report READY within 20 seconds.
  explicit SandboxRelay(const std::string& script);
  // Kills the relay and reaps it.
  ~SandboxRelay();
  SandboxRelay(const SandboxRelay&) = delete;
  SandboxRelay& operator=(const SandboxRelay&) = delete;

  // "127.0.0.1:PORT".
  const std::string& address() const { return address_; }
  // What the relay has printed so far (its CONNECTION i and CLOSED i lines), for a test's
  // messages.
  std::string output() const;
  // The number of connections the relay has accepted so far.
  int connections() const;
  // Waits until the relay has accepted at least `count` connections; false after `timeout`.
  bool wait_for_connections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  void read_output();
  void stop();
  int count_locked() const;

  TempDir dir_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string address_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace tidewell::testing
