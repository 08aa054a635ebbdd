/*
 * One background thread serves clients one after another, so the bytes of two connections never
 * mix in received_. The constructor is already listening before it starts that thread, so url()
 * can be used as soon as it returns. The test reads the bytes under mutex_ and the connection
 * count through an atomic.
 */
#include "logging_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tidewell::testing {

LoggingProxy::LoggingProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("LoggingProxy: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("LoggingProxy: cannot listen on loopback");
  }
  // The zeroed address asked for port 0, so the kernel chose one; getsockname has written it back
  // into address.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoggingProxy::~LoggingProxy() {
  // An idle loop sees the flag within about 50 ms, while a client being served is finished first.
  // The listener is closed only after the join, so the thread never polls a closed descriptor.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string LoggingProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoggingProxy::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void LoggingProxy::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    // Reads until the client pauses for 300 ms or closes, then refuses whatever it asked.
    for (;;) {
      pollfd readable{client, POLLIN, 0};
      // Each read starts a new 300 ms wait, so a slow request is cut off only by a gap that long.
      if (::poll(&readable, 1, 300) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    static constexpr char kRefusal[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] ssize_t written = ::write(client, kRefusal, sizeof kRefusal - 1);
    ::close(client);
  }
}

}  // namespace tidewell::testing
