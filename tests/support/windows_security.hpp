#pragma once
// Windows only: the DACLs and owners of files as the tests read and change them, through the
// system's security API (the program's own reading of them is the files seam's). Under Wine,
// DACLs are kept beside the file: what is shown is what the program set, not that Windows
// enforces it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::testing::windows {

// The SID of the account the process runs as, as "S-1-5-..."; "?" (and a failed test) when it
// cannot be read.
std::string user_sid();

// An allow entry of a DACL: the account (as "S-1-...") and the rights it grants.
struct Allowed {
  std::string sid;
  std::uint32_t mask = 0;
};

// The allow entries of the DACL of `path` that apply to it (inherit-only ones left out), or
// nothing when it has no DACL (everyone may use it). A failure to read it fails the test and
// gives no entries.
std::optional<std::vector<Allowed>> allowed_on(const std::filesystem::path& path);

// Success when only the user may use `path`: it has a DACL, whose entries name the user,
// SYSTEM and Administrators alone, and the user may write.
::testing::AssertionResult owner_only(const std::filesystem::path& path);

// Adds an entry to the DACL of `path` that grants `rights` to the account `sid` (as
// L"S-1-..."). A failure fails the test.
void grant(const std::filesystem::path& path, const wchar_t* sid, std::uint32_t rights);

// The SID of the owner of `path`, or "" when it cannot be read.
std::string owner_of(const std::filesystem::path& path);

}  // namespace tidewell::testing::windows
