#include "failure.hpp"

#include "lib/error.hpp"

namespace tidewell::testing {

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.display();
  }
  return "(no error)";
}

}  // namespace tidewell::testing
