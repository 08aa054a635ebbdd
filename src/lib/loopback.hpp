#pragma once
// Which hosts count as this machine: the one test of "loopback" shared by the origin settings
// and the HTTP client's refusal of plain http to any other host.

#include <string_view>

namespace tidewell::loopback {

// Whether `host`, as it stands in a URL's authority (no port), names this machine: "localhost"
// (any letter case), "[::1]", or an IPv4 literal in dotted-quad form inside 127.0.0.0/8. A
// name that merely starts with "127." ("127.evil.example") is not loopback. Never throws.
bool is_loopback_host(std::string_view host);

}  // namespace tidewell::loopback
