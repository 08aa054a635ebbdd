#pragma once
// Loopback ports for tests that need an address where nothing listens, or where something
// listens but never takes a connection.

#include <string>
#include <vector>

namespace tidewell::testing {

// A loopback port on which nothing listens (bound to port 0, then released). Throws
// std::runtime_error when no port can be bound.
int unused_port();

// POSIX only (ports_posix.cpp). A listener on 127.0.0.1 that never accepts, its accept queue filled by connections of
// its own: a new connection to it neither succeeds nor is refused, its handshake left unanswered (as a busy server's
// is) until the connecting side gives up. Throws std::runtime_error when it cannot be set up or its queue does not
// fill.
class FullListener {
 public:
  FullListener();
  // Closes the listener and the connections that fill its queue.
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  // "127.0.0.1:PORT".
  const std::string& address() const { return address_; }

 private:
  int listener_ = -1;
  std::vector<int> queued_;
  std::string address_;
};

}  // namespace tidewell::testing
