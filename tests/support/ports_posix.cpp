#include "ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tidewell::testing {

namespace {

// Starts a connection from a new non-blocking socket to `address` and waits up to `wait_ms`
// for it to complete. Returns the connected socket, or -1 when the connection did not
// complete in time (its socket closed). Throws std::runtime_error when it fails otherwise.
int connect_within(const sockaddr_in& address, int wait_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error("cannot create a socket");
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno != EINPROGRESS) {
    close(fd);
    throw std::runtime_error("cannot connect to the full listener");
  }
  pollfd waiting{fd, POLLOUT, 0};
  if (poll(&waiting, 1, wait_ms) == 0) {
    close(fd);
    return -1;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    close(fd);
    throw std::runtime_error("the connection to the full listener failed");
  }
  return fd;
}

}  // namespace

FullListener::FullListener() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Backlog 0: the queue holds one connection or so; the kernel drops the handshakes after it.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener_, 0) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Connects until one connection is left waiting: the queue is then full.
  for (int tries = 0; tries < 16; ++tries) {
    int fd = connect_within(address, 300);
    if (fd < 0) return;
    queued_.push_back(fd);
  }
  for (int fd : queued_) close(fd);
  close(listener_);
  throw std::runtime_error("the listener's accept queue did not fill");
}

FullListener::~FullListener() {
  for (int fd : queued_) close(fd);
  close(listener_);
}

}  // namespace tidewell::testing
