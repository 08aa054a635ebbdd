// The character-set conversions through iconv (glibc's), to UTF-32LE; the character sets are
// named as glibc names them.

#include <iconv.h>

#include <array>
#include <string>

#include "sys/charset.hpp"

namespace tidewell::charset {

// Holds the conversion descriptor. iconv_open reports failure as the value -1 cast to iconv_t, so
// an unknown name leaves the State unusable instead of throwing; convert() then returns nothing
// and the destructor skips iconv_close.
struct Converter::State {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  bool usable() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

Converter::Converter(std::string_view name) : state_(std::make_unique<State>()) {
  state_->cd = iconv_open("UTF-32LE", std::string(name).c_str());
}

Converter::~Converter() {
  if (state_->usable()) iconv_close(state_->cd);
}

std::optional<std::u32string> Converter::convert(std::string_view bytes) {
  if (!state_->usable()) return std::nullopt;
  iconv_t cd = state_->cd;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  std::string in(bytes);
  // Room for four code points of four bytes each. Input that yields more makes iconv fail, and the
  // whole conversion returns nothing.
  std::array<char, 16> out{};
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  // A null input makes iconv write out any character it still holds back.
  if (iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) return std::nullopt;
  std::u32string cps;
  for (size_t i = 0; i + 4 <= out.size() - out_left; i += 4) {
    auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(out[i + k])); };
    // Lowest byte first: AC 20 00 00 becomes 0x20AC.
    cps += byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  }
  if (cps.empty()) return std::nullopt;
  return cps;
}

}  // namespace tidewell::charset
