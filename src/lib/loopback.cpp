#include "lib/loopback.hpp"

#include <boost/url/ipv4_address.hpp>

#include <string>

namespace tidewell::loopback {

bool is_loopback_host(std::string_view host) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string name;
  for (char c : host) name += lower(c);
  if (name == "localhost" || name == "[::1]") return true;
  // An IPv4 address takes exactly four decimal parts here, so names and shortened forms do not
  // pass (the URL reader writes those out in full before they get here).
  auto address = boost::urls::parse_ipv4_address(name);
  return address && (address->to_uint() >> 24) == 127;
}

}  // namespace tidewell::loopback
