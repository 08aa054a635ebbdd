// Fuzzes the Set-Cookie parser and the storage model: each input line is one Set-Cookie
// header value of a response to a fixed URL; then the Cookie headers for a few request URLs
// are built from what was stored, and the first line is also read as a cookie date.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "sys/clock.hpp"
#include "lib/cookie_date.hpp"
#include "lib/cookie_jar.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  clock::FixedClock clock(clock::Instant(std::chrono::seconds(1709632800)));  // 2024-03-05T10:00:00Z
  cookie_jar::CookieJar jar(clock);

  std::string_view rest = input;
  while (true) {
    auto newline = rest.find('\n');
    jar.store("https://login.example.org/account/sign-in?x=1", rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  for (const char* url : {"https://login.example.org/account/sign-in", "http://example.org/",
                          "https://a.b.login.example.org/account", "https://login.example.org"})
    (void)jar.cookie_header(url);

  if (auto date = cookie_date::parse_cookie_date(input.substr(0, input.find('\n'))))
    (void)cookie_date::format_http_date(*date);
  return 0;
}
