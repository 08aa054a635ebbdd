// The public suffix list from libpsl: the list built into the library, else the system's
// latest copy of it.
#include "sys/public_suffix.hpp"

#include <libpsl.h>

#include <string>

namespace tidewell::public_suffix {

bool is_public_suffix(std::string_view domain) {
  static const psl_ctx_t* psl = [] {
    const psl_ctx_t* builtin = psl_builtin();
    return builtin != nullptr ? builtin : psl_latest(nullptr);
  }();
  if (psl == nullptr) return true;
  try {
    return psl_is_public_suffix(psl, std::string(domain).c_str()) != 0;
  } catch (...) {
    return true;  // out of memory: the safe answer
  }
}

}  // namespace tidewell::public_suffix
