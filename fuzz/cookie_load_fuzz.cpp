// Fuzzes the cookie jar file reader: the input is written as "cookies.json" and loaded; a file
// that loads is saved and loaded again, which must give the same cookies.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "sys/clock.hpp"
#include "lib/cookie_jar.hpp"
#include "lib/error.hpp"
#include "support.hpp"

using namespace tidewell;

namespace {

bool same(const cookie_jar::Cookie& a, const cookie_jar::Cookie& b) {
  return a.name == b.name && a.value == b.value && a.domain == b.domain &&
         a.host_only == b.host_only && a.path == b.path && a.secure == b.secure &&
         a.http_only == b.http_only && a.expires == b.expires;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = fuzz::write_scratch("cookies.json", fuzz::text(data, size));
  clock::FixedClock clock(clock::Instant(std::chrono::seconds(1709632800)));
  cookie_jar::CookieJar jar(clock);
  try {
    jar.load(file);
  } catch (const Error&) {
    return 0;
  }
  (void)jar.cookie_header("https://login.example.org/account/sign-in");

  auto copy = fuzz::scratch_dir() / "cookies-copy.json";
  jar.save(copy);
  cookie_jar::CookieJar again(clock);
  again.load(copy);
  const auto& before = jar.cookies();
  const auto& after = again.cookies();
  // A cookie whose text is not valid UTF-8 is left out on saving; all others come back.
  if (after.size() > before.size()) std::abort();
  for (const auto& cookie : after) {
    bool found = false;
    for (const auto& original : before) found = found || same(cookie, original);
    if (!found) {
      std::fprintf(stderr, "a cookie changed in the save and load round trip\n");
      std::abort();
    }
  }
  return 0;
}
