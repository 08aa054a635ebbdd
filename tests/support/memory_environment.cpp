/*
 * Variables sit in a map with a transparent comparison, so look-ups take a string_view without
 * building a string.
 */
#include "memory_environment.hpp"

namespace tidewell::testing {

std::optional<std::string> MemoryEnvironment::get(std::string_view name) const {
  auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

void MemoryEnvironment::set(std::string_view name, std::string_view value, environment::Existing existing) {
  // The length 2 is needed: without it the view would end before the NUL and only "=" would be
  // searched for.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
      value.find('\0') != std::string_view::npos)
    return;
  auto found = variables_.find(name);
  if (found == variables_.end()) {
    variables_.emplace(std::string(name), std::string(value));
  } else if (existing == environment::Existing::Replace) {
    found->second = std::string(value);
  }
}

}  // namespace tidewell::testing
