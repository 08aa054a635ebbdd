#pragma once
// The system's character-set conversions, as the legacy-encoding decoders use them: one
// character's bytes at a time, converted to Unicode code points. The decoders around it follow
// the Encoding Standard's byte grammar and error rules and correct the system's departures
// from the standard's indexes; this seam only asks the system what a run of bytes means.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::charset {

// A conversion from one character set to Unicode. Not for use by several threads at once.
class Converter {
 public:
  // Opens the conversion from the character set called `name`, as the decoders' tables call
  // it ("IBM866", "windows-1252", "GB18030", "BIG5-HKSCS", "CP932", "EUC-JP", "CP949"); a
  // character set the system cannot convert gives a converter that converts nothing (every
  // convert() gives nothing). Never throws but std::bad_alloc.
  explicit Converter(std::string_view name);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The code points that exactly `bytes` convert to (at most two); nothing when the system
  // refuses them, does not use them all, or cannot convert the character set. Each call
  // starts from the character set's initial state. Never throws but std::bad_alloc.
  std::optional<std::u32string> convert(std::string_view bytes);

  // The single code point `bytes` convert to; nothing otherwise.
  std::optional<char32_t> one(std::string_view bytes) {
    std::optional<std::u32string> cps = convert(bytes);
    if (!cps || cps->size() != 1) return std::nullopt;
    return (*cps)[0];
  }

 private:
  struct State;  // the platform's conversion
  std::unique_ptr<State> state_;
};

}  // namespace tidewell::charset
