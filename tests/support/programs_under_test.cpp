// Which tidewell the end-to-end tests start (programs.hpp).
#include "programs.hpp"
#include "runner.hpp"

#include <stdexcept>
#include <string>

namespace tidewell::testing {
namespace {

// Without a named folder the built path is returned as it is, with no check that it exists. With
// the folder /w on a Windows target, the name "tidewell" gives /w/tidewell.exe.
std::string program_under_test(const char* built, const char* name) {
  auto folder = programs_under_test();
  if (!folder) return built;
  const char* suffix = target_system() == TargetSystem::Windows ? ".exe" : "";
  const std::filesystem::path program = *folder / (std::string(name) + suffix);
  if (!std::filesystem::exists(program))
    throw std::runtime_error("TIDEWELL_E2E_PROGRAMS names " + folder->string() + ", which holds no " +
                             program.filename().string() + " (for the Windows build: make windows)");
  return program.string();
}

}  // namespace

const char* tidewell_binary() {
  // The static owns the characters the returned pointer leads to. If program_under_test() throws,
  // it stays uninitialised and the next call looks again.
  static const std::string path = program_under_test(kTidewellBinary, "tidewell");
  return path.c_str();
}

const char* tidewell_testing_binary() {
  static const std::string path = program_under_test(kTidewellTestingBinary, "tidewell-testing");
  return path.c_str();
}

}  // namespace tidewell::testing
