// Which tidewell the end-to-end tests start (programs.hpp).
#include "programs.hpp"
#include "runner.hpp"

#include <string>

namespace tidewell::testing {
namespace {

std::string program_under_test(const char* built, const char* name) {
  auto folder = programs_under_test();
  if (!folder) return built;
  const char* suffix = target_system() == TargetSystem::Windows ? ".exe" : "";
  return (*folder / (std::string(name) + suffix)).string();
}

}  // namespace

const char* tidewell_binary() {
  static const std::string path = program_under_test(kTidewellBinary, "tidewell");
  return path.c_str();
}

const char* tidewell_testing_binary() {
  static const std::string path = program_under_test(kTidewellTestingBinary, "tidewell-testing");
  return path.c_str();
}

}  // namespace tidewell::testing
