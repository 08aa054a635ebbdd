#include "env.hpp"

#include <cstdlib>

#include "platform/error.hpp"

namespace tidewell::env {

// Placeholder until the settings prompts land: every setting must be in the environment.
Env check_vars() {
  Env env;
  const char* names[] = {"CHURCH_USERNAME", "CHURCH_PASSWORD", "WORKING_PATH"};
  std::string* fields[] = {&env.username, &env.password, &env.working_path};
  for (int i = 0; i < 3; ++i) {
    const char* value = std::getenv(names[i]);
    if (!value) throw Error(std::string(names[i]) + " is not set");
    *fields[i] = value;
  }
  return env;
}

}  // namespace tidewell::env
