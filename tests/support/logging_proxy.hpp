#pragma once
// A stand-in for a proxy on loopback that forwards nothing: it accepts connections on a free
// port of 127.0.0.1, records every byte a client sends it, and answers each connection with a
// 502 once the client has paused, so that a test can tell whether a request (or a password in
// it) ever went through the proxy.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tidewell::testing {

class LoggingProxy {
 public:
  // Listens at once. Throws std::runtime_error when no port can be bound.
  LoggingProxy();
  // Stops listening and joins its thread.
  ~LoggingProxy();
  LoggingProxy(const LoggingProxy&) = delete;
  LoggingProxy& operator=(const LoggingProxy&) = delete;

  // "http://127.0.0.1:<port>", the value of a proxy variable that points at it.
  std::string url() const;
  // Every byte received so far, of every connection, in the order the connections came.
  std::string received() const;
  // How many connections it has accepted.
  int connections() const { return connections_.load(); }

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace tidewell::testing
