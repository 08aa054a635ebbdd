// Fuzzes the .env reader and writer. Every entry read is appended to a fresh file, which must
// read back as the same entries (values holding a line break or NUL, which a double-quoted
// value's escapes can give, are refused by the writer); and the input itself, written as one
// value, must read back exactly.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/dotenv.hpp"
#include "lib/error.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  if (input.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
    auto one = dotenv::parse("NAME=" + dotenv::format_value(input) + "\n");
    if (one.bad_line || one.entries.size() != 1 || one.entries[0].value != input) {
      std::fprintf(stderr, "a value written by format_value did not read back\n");
      std::abort();
    }
  }
  auto entries = dotenv::parse(input).entries;

  auto file = fuzz::write_scratch(".env", "");
  std::vector<dotenv::Entry> written;
  for (const auto& entry : entries) {
    if (entry.name.empty()) {
      std::fprintf(stderr, "an entry with no name\n");
      std::abort();
    }
    try {
      dotenv::append(file, entry.name, entry.value);
      written.push_back(entry);
    } catch (const Error&) {
      if (entry.value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) std::abort();
    }
  }
  std::ifstream in(file, std::ios::binary);
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto again = dotenv::parse(content).entries;
  bool same = again.size() == written.size();
  for (std::size_t i = 0; same && i < again.size(); ++i)
    same = again[i].name == written[i].name && again[i].value == written[i].value;
  if (!same) {
    std::fprintf(stderr, "the entries changed when appended and read back\n");
    std::abort();
  }
  return 0;
}
