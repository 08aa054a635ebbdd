#pragma once
// The process environment: variables read and set by name. Names and values are UTF-8 text
// in and out; on POSIX they are the environment's bytes as they are, on Windows the wide
// environment converted. Production code takes an `Environment&` (the process's by default);
// tests hand in a memory one (tests/support/memory_environment.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::environment {

// What set() does to a variable that is already set (to anything, the empty string included).
enum class Existing { Replace, Keep };

struct Variable {
  std::string name;
  std::string value;
};

class Environment {
 public:
  virtual ~Environment() = default;

  // The value of `name`, possibly empty; nothing when it is unset. Never throws.
  virtual std::optional<std::string> get(std::string_view name) const = 0;

  // Sets `name` to `value`; with Existing::Keep a variable that is already set keeps its value.
  // A name the system refuses (empty, or holding "=" or NUL) or a value holding NUL leaves the
  // environment as it was. Never throws.
  virtual void set(std::string_view name, std::string_view value, Existing existing) = 0;

  // Sets each of `variables` in turn as set() does (so with Existing::Keep, of two with the
  // same name the first stands), in time that grows with the environment's size and theirs,
  // not with their product: for a whole .env at once. Never throws. The one here calls set()
  // for each.
  virtual void set_all(const std::vector<Variable>& variables, Existing existing) {
    for (const Variable& v : variables) set(v.name, v.value, existing);
  }
};

// The process's own environment, for the whole run. Its set() must not run while another
// thread reads the environment (the program sets variables at start-up only). Never throws.
Environment& process();

// The name of the variable that holds the user's home folder, the one a typed "~" stands for:
// "HOME" on POSIX, "USERPROFILE" on Windows. Never throws.
std::string_view home_variable();

}  // namespace tidewell::environment
