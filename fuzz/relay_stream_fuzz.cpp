// Fuzzes the relay stream splitter. The input's first two bytes choose two cut points, the third
// the size bound (small, so that objects are dropped and their tails kept, or the program's
// own); the rest is the stream. Fed whole or in three pieces, it must give the same objects (or
// refuse the same way), each starting with '{', within the size bound, and UTF-8, and keep no
// more than the bound between pieces.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "lib/text.hpp"
#include "support.hpp"
#include "bridge/message_splitter.hpp"

using namespace tidewell;
using velloc::MessageSplitter;

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Feeds `pieces` in order; returns the objects, or nothing when a piece was refused.
std::optional<std::vector<std::string>> split(const std::vector<std::string_view>& pieces, std::size_t bound) {
  MessageSplitter splitter(bound);
  std::vector<std::string> values;
  for (std::string_view piece : pieces) {
    if (splitter.feed(piece, values) == MessageSplitter::Fed::NotUtf8) return std::nullopt;
    if (splitter.buffered() > bound) fail("more kept than the bound");
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t bound = data[2] == 0xff ? MessageSplitter::kMaxValueSize : std::size_t{1} + data[2];
  std::string_view stream = fuzz::text(data + 3, size - 3);
  std::size_t first = stream.empty() ? 0 : data[0] % (stream.size() + 1);
  std::size_t second = stream.empty() ? 0 : data[1] % (stream.size() + 1);
  if (first > second) std::swap(first, second);

  auto whole = split({stream}, bound);
  auto cut = split({stream.substr(0, first), stream.substr(first, second - first), stream.substr(second)}, bound);
  // A cut may only move where a refusal is seen, never whether there is one.
  if (whole.has_value() != cut.has_value()) fail("a cut changed whether the stream is UTF-8");
  if (!whole) return 0;
  if (*whole != *cut) fail("a cut changed the objects");
  for (const std::string& value : *whole) {
    if (value.empty() || value.front() != '{') fail("an object that does not start with '{'");
    if (value.size() > bound) fail("an object over the bound");
    if (!text::is_valid_utf8(value)) fail("an object that is not UTF-8");
  }
  return 0;
}
