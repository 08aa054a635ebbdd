// The process environment on POSIX: getenv and setenv, the bytes taken as they are.

#include "sys/environment.hpp"

#include <cstdlib>

namespace tidewell::environment {
namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    if (holds_nul(name)) return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  void set(std::string_view name, std::string_view value, Existing existing) override {
    if (name.empty() || name.find('=') != std::string_view::npos || holds_nul(name) || holds_nul(value)) return;
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), existing == Existing::Replace ? 1 : 0);
  }
};

}  // namespace

Environment& process() {
  static ProcessEnvironment environment;
  return environment;
}

}  // namespace tidewell::environment
