// Fuzzes the decoding of response bytes to UTF-8. The input's first line is the Content-Type,
// the rest the body. Whatever comes in, what comes out is well-formed UTF-8, and a UTF-8 body
// without a byte-order mark in a UTF-8 response comes out unchanged.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib/text.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  auto newline = input.find('\n');
  std::string_view content_type = input.substr(0, newline);
  std::string_view body = newline == std::string_view::npos ? "" : input.substr(newline + 1);

  for (std::string_view type : {content_type, std::string_view("text/html; charset=utf-8")}) {
    std::string decoded = text::decode(body, type);
    if (!text::is_valid_utf8(decoded)) {
      std::fprintf(stderr, "decode gave text that is not UTF-8\n");
      std::abort();
    }
    bool bom = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF");
    if (type != content_type && !bom && text::is_valid_utf8(body) && decoded != body) {
      std::fprintf(stderr, "decode changed a UTF-8 body\n");
      std::abort();
    }
  }
  return 0;
}
