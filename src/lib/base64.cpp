#include "lib/base64.hpp"

#include <array>

#include "lib/error.hpp"

namespace tidewell::base64 {
namespace {

constexpr int kInvalid = -1;

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  for (int& v : table) v = kInvalid;
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr std::array<int, 256> kTable = make_table();

[[noreturn]] void invalid_symbol(std::string_view text, size_t offset) {
  throw Error("Invalid base64 symbol " + std::to_string(static_cast<unsigned char>(text[offset])) + " at offset " +
              std::to_string(offset));
}

}  // namespace

std::string decode_strict(std::string_view text) {
  if (text.size() % 4 != 0)
    throw Error("Invalid base64 length " + std::to_string(text.size()) +
                " (padding to a multiple of four characters is required)");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    size_t padding = 0;
    if (last) {
      if (text[group + 3] == '=') padding = text[group + 2] == '=' ? 2 : 1;
    }
    unsigned bits = 0;
    for (size_t i = 0; i < 4 - padding; ++i) {
      int v = kTable[static_cast<unsigned char>(text[group + i])];
      if (v == kInvalid) invalid_symbol(text, group + i);
      bits = (bits << 6) | static_cast<unsigned>(v);
    }
    if (padding == 0) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
    } else if (padding == 1) {  // 18 bits: two bytes and 2 leftover bits
      if (bits & 0x3)
        throw Error("Invalid base64 last symbol at offset " + std::to_string(group + 2) + " (nonzero leftover bits)");
      out += static_cast<char>(bits >> 10);
      out += static_cast<char>((bits >> 2) & 0xFF);
    } else {  // 12 bits: one byte and 4 leftover bits
      if (bits & 0xF)
        throw Error("Invalid base64 last symbol at offset " + std::to_string(group + 1) + " (nonzero leftover bits)");
      out += static_cast<char>(bits >> 4);
    }
  }
  return out;
}

}  // namespace tidewell::base64
