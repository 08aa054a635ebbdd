/*
 * Each of the three prompts throws Error at once, without reading input or returning a value, so
 * callers must be ready for the exception.
 */
#include "platform/prompt.hpp"

#include "platform/error.hpp"

namespace tidewell::prompt {

std::size_t select(const std::string&, const std::vector<std::string>&) {
  throw Error("The terminal menu is not available in this build yet");
}

std::string text(const std::string&, const std::optional<std::string>&) {
  throw Error("Terminal prompts are not available in this build yet");
}

std::string hidden(const std::string&) {
  throw Error("Terminal prompts are not available in this build yet");
}

}  // namespace tidewell::prompt
