#include "lib/loopback.hpp"

#include <arpa/inet.h>

#include <string>

namespace tidewell::loopback {

bool is_loopback_host(std::string_view host) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string name;
  for (char c : host) name += lower(c);
  if (name == "localhost" || name == "[::1]") return true;
  // inet_pton takes exactly four decimal parts, so names and shortened forms do not pass.
  in_addr address{};
  if (inet_pton(AF_INET, name.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace tidewell::loopback
