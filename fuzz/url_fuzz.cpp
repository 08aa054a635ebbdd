// Fuzzes the URL reader: parse() and resolve() never fail but by returning nothing, and what
// they give is in the form they give, a fixed point of parse(), with the host it names.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/url.hpp"
#include "support.hpp"

using namespace tidewell;

namespace {

void check_fixed_point(const url::Url& url, const char* what) {
  auto again = url::parse(url.text);
  if (!again || again->text != url.text || again->host != url.host || again->port != url.port) {
    std::fprintf(stderr, "%s gave a URL that does not read back as itself\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  if (auto url = url::parse(input)) check_fixed_point(*url, "parse");
  (void)url::origin_of(input);
  (void)url::without_query(input);
  // The first line is the base, the rest the reference.
  const std::size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    if (auto target = url::resolve(input.substr(0, newline), input.substr(newline + 1)))
      check_fixed_point(*target, "resolve");
  } else if (auto target = url::resolve("https://h.example:8443/dir/page?x=1#y", input)) {
    check_fixed_point(*target, "resolve");
  }
  return 0;
}
