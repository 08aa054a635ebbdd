#pragma once
// Loopback ports for tests that need an address where nothing listens.

namespace tidewell::testing {

// A loopback port on which nothing listens (bound to port 0, then released). Throws
// std::runtime_error when no port can be bound.
int unused_port();

}  // namespace tidewell::testing
