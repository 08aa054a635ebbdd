#pragma once
// An environment held in memory, for tests of what reads or loads settings: nothing of the
// process's own environment is read or changed.

#include <map>
#include <string>

#include "sys/environment.hpp"

namespace tidewell::testing {

class MemoryEnvironment final : public environment::Environment {
 public:
  using Variables = std::map<std::string, std::string, std::less<>>;

  MemoryEnvironment() = default;
  explicit MemoryEnvironment(Variables variables) : variables_(std::move(variables)) {}

  std::optional<std::string> get(std::string_view name) const override;
  // As the process environment does: a name that is empty or holds "=" or NUL, or a value
  // holding NUL, changes nothing.
  void set(std::string_view name, std::string_view value, environment::Existing existing) override;

  // Every variable set, by name.
  const Variables& variables() const { return variables_; }

 private:
  Variables variables_;
};

}  // namespace tidewell::testing
