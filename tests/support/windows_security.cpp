/*
 * Reads and changes the owner and access list of files through the Win32 security calls, with SIDs
 * turned into text so that they compare as plain strings. owner_only() judges the list from
 * allowed_on() against the SID from user_sid(), while grant() adds an entry to a file's existing
 * list. The ACL and owner pointers Windows returns point into the security descriptor, so each is
 * used before that descriptor is freed.
 */
#include "windows_security.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace tidewell::testing::windows {
namespace {

namespace fs = std::filesystem;

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  std::wstring out = text;
  ::LocalFree(text);
  // The text form of a SID is plain ASCII, so narrowing each wide character loses nothing.
  return std::string(out.begin(), out.end());
}

}  // namespace

std::string user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ADD_FAILURE() << "OpenProcessToken failed: " << ::GetLastError();
    return "?";
  }
  // Holds the TOKEN_USER and, behind it, the SID it points to; a SID takes at most 68 bytes, so
  // 256 are enough.
  unsigned char buffer[256];
  DWORD n = 0;
  const bool read = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &n);
  ::CloseHandle(token);
  if (!read) {
    ADD_FAILURE() << "GetTokenInformation failed: " << ::GetLastError();
    return "?";
  }
  // The SID lies in the local buffer, so it has to become text before the function returns.
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

std::optional<std::vector<Allowed>> allowed_on(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD read = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             &dacl, nullptr, &sd);
  if (read != ERROR_SUCCESS) {
    ADD_FAILURE() << "could not read the DACL of " << path << ": error " << read;
    return std::vector<Allowed>{};  // so that no one may use it: owner_only fails too
  }
  // A missing DACL lets everyone in, while an empty one lets no one in; hence nothing for the
  // first and an empty list for the second.
  if (!dacl) {
    ::LocalFree(sd);
    return std::nullopt;
  }
  std::vector<Allowed> out;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) continue;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    // Only entries that allow access to the object itself count. Deny entries are left out, and
    // inherit-only ones apply to children alone, so the result lists grants rather than effective
    // rights.
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    // The SID is stored inside the entry, starting at SidStart, so the address of that field is
    // the SID's.
    out.push_back({sid_text(&ace->SidStart), ace->Mask});
  }
  ::LocalFree(sd);
  return out;
}

::testing::AssertionResult owner_only(const fs::path& path) {
  const std::optional<std::vector<Allowed>> entries = allowed_on(path);
  if (!entries) return ::testing::AssertionFailure() << path << " has no DACL, so everyone may use it";
  const std::string user = user_sid();
  bool user_writes = false;
  for (const Allowed& entry : *entries) {
    // Besides the user, the Local System account (S-1-5-18) and the Administrators group
    // (S-1-5-32-544) may appear.
    if (entry.sid != user && entry.sid != "S-1-5-18" && entry.sid != "S-1-5-32-544")
      return ::testing::AssertionFailure() << path << " grants " << entry.sid;
    // One entry with the write right is enough. An empty list never gets here and fails below.
    if (entry.sid == user && (entry.mask & FILE_WRITE_DATA)) user_writes = true;
  }
  if (!user_writes) return ::testing::AssertionFailure() << path << " does not let the user write";
  return ::testing::AssertionSuccess();
}

void grant(const fs::path& path, const wchar_t* sid, std::uint32_t rights) {
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &old_dacl, nullptr, &sd),
            ERROR_SUCCESS);
  PSID account = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(sid, &account));
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = rights;
  // Adds to the rights the account already has, where SET_ACCESS would replace them.
  access.grfAccessMode = GRANT_ACCESS;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name, hence the cast.
  access.Trustee.ptstrName = static_cast<wchar_t*>(account);
  PACL dacl = nullptr;
  // Merges the new entry with the old list into a newly allocated one. The old list lies inside
  // sd, which must still be alive here.
  ASSERT_EQ(::SetEntriesInAclW(1, &access, old_dacl, &dacl), ERROR_SUCCESS);
  ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
            ERROR_SUCCESS);
  ::LocalFree(dacl);
  ::LocalFree(account);
  ::LocalFree(sd);
}

std::string owner_of(const fs::path& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
    return "";
  // Converted before sd is freed, since the owner's SID lies within it.
  std::string out = owner ? sid_text(owner) : "";
  ::LocalFree(sd);
  return out;
}

}  // namespace tidewell::testing::windows
