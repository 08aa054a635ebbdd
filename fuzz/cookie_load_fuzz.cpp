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
#include "sys/files.hpp"

using namespace tidewell;

namespace {

// The jar file `name` in the scratch folder, loaded as the session loads "cookies.json".
void load(cookie_jar::CookieJar& jar, const files::Folder& dir, const char* name) {
  jar.load_text(files::read_whole(dir, name), files::quoted(name));
}

bool same(const cookie_jar::Cookie& a, const cookie_jar::Cookie& b) {
  return a.name == b.name && a.value == b.value && a.domain == b.domain && a.host_only == b.host_only &&
         a.path == b.path && a.secure == b.secure && a.http_only == b.http_only && a.expires == b.expires;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_scratch("cookies.json", fuzz::text(data, size));
  const files::Folder dir = files::Folder::open(fuzz::scratch_dir());
  clock::FixedClock clock(clock::Instant(std::chrono::seconds(1709632800)));
  cookie_jar::CookieJar jar(clock);
  try {
    load(jar, dir, "cookies.json");
  } catch (const Error&) {
    return 0;
  }
  (void)jar.cookie_header("https://login.example.org/account/sign-in");

  files::replace_whole(dir, "cookies-copy.json", jar.to_text(), files::Access::OwnerOnly);
  cookie_jar::CookieJar again(clock);
  load(again, dir, "cookies-copy.json");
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
