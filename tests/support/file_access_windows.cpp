#include "file_access.hpp"

#include <windows.h>

#include "windows_security.hpp"

namespace tidewell::testing {

::testing::AssertionResult owner_only(const std::filesystem::path& path) { return windows::owner_only(path); }

void open_to_others(const std::filesystem::path& path, Others others) {
  windows::grant(path, L"S-1-1-0",  // Everyone
                 others == Others::MayWrite ? FILE_GENERIC_READ | FILE_GENERIC_WRITE : FILE_GENERIC_READ);
}

}  // namespace tidewell::testing
