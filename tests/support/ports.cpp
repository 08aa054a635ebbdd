/*
 * Binding to port 0 makes the system pick a free port, whose number is read before the acceptor's
 * destructor releases it on return.
 */
#include "ports.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <stdexcept>
#include <system_error>

namespace tidewell::testing {

int unused_port() {
  try {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("cannot bind a loopback port: ") + e.what());
  }
}

}  // namespace tidewell::testing
