// The files seam's Windows rules, the counterparts of files_posix_test.cpp: what the program
// creates gets an owner-only DACL (the user, SYSTEM and Administrators); a file or folder whose
// DACL lets another account write, or that another account owns, is not the user's own; the
// writer's temporary file and the run lock go with a process that ends, however it ends.
//
// Under Wine, DACLs are kept beside the file and mapped onto its Unix mode, so what is shown
// here is the program's side (the DACL it sets and how it reads one); that Windows enforces
// them, and NTFS symbolic links and junctions below the working directory (which Wine cannot
// create: it follows Unix links even when asked not to), can only be checked on Windows.
#include "sys/files.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "temp_dir.hpp"
#include "windows_security.hpp"

namespace tidewell::files::windows_rules {
namespace {

namespace fs = std::filesystem;
using testing::windows::grant;
using testing::windows::owner_of;
using testing::windows::user_sid;

// What the program creates only the user may use: the DACL's entries name the user, SYSTEM
// and Administrators alone, and the user may write.
TEST(WindowsFiles, WhatIsCreatedGetsAnOwnerOnlyDacl) {
  testing::TempDir dir;
  const Folder work = Folder::open(dir.path());
  replace_whole(work, "bearer.token", "token", Access::OwnerOnly);
  work.create_subfolder("people_lists");
  create_folders(dir.path() / "made/deep");
  append(dir.path() / "variables.env", "A=1\n", Access::OwnerOnly);
  auto lock = FileLock::try_take(work, "run.lock");
  ASSERT_NE(lock, nullptr);

  for (const char* name : {"bearer.token", "people_lists", "made", "made/deep", "variables.env", "run.lock"})
    EXPECT_TRUE(testing::windows::owner_only(dir.path() / name));
  EXPECT_EQ(work.subfolder("people_lists").exposure(Owners::User), std::nullopt);
  EXPECT_EQ(read_private(dir.path() / "variables.env", 1024, Owners::UserOrRoot).status, PrivateFile::Status::Read);
}

// A file or folder whose DACL lets another account write is not the user's own: refused, with
// the icacls command that takes the entry away. A right to read only is no harm.
TEST(WindowsFiles, ADaclThatLetsAnotherAccountWriteIsRefused) {
  testing::TempDir dir;
  const fs::path file = dir.write(".env", "CHURCH_USERNAME=me\n");
  grant(file, L"S-1-1-0", FILE_GENERIC_READ);
  EXPECT_EQ(read_private(file, 1024, Owners::UserOrRoot).status, PrivateFile::Status::Read);

  grant(file, L"S-1-1-0", FILE_GENERIC_WRITE);
  const PrivateFile read = read_private(file, 1024, Owners::UserOrRoot);
  EXPECT_EQ(read.status, PrivateFile::Status::Refused);
  EXPECT_EQ(read.reason, "its access control list lets group Everyone write to it");
  EXPECT_EQ(read.remedy, "icacls " + quoted(file) + " /remove:g *S-1-1-0");
  EXPECT_EQ(read.content, "");

  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  grant(work, L"S-1-1-0", FILE_GENERIC_WRITE);
  std::optional<Exposure> exposed = Folder::open(work).exposure(Owners::User);
  ASSERT_TRUE(exposed);
  EXPECT_EQ(exposed->kind, Exposure::Kind::Acl);
  EXPECT_EQ(exposed->reason, "its access control list lets group Everyone write to it");
  EXPECT_EQ(exposed->command, "icacls " + quoted(work) + " /remove:g *S-1-1-0");
}

// Under Wine, a folder made by the Unix side and given to the Unix user nobody (when the tests
// run as root, who may do so): Wine shows a file of another Unix user as owned by another
// account. Nothing on Windows, nor under Wine for another user.
fs::path staged_under_wine() {
  if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return {};
  const std::string unix_folder = "/tmp/tidewell-foreign-" + std::to_string(::GetCurrentProcessId());
  std::wstring command = L"start.exe /unix /bin/sh -c \"rm -rf " + fs::path(unix_folder).native() + L" && mkdir " +
                         fs::path(unix_folder).native() + L" && chown nobody " + fs::path(unix_folder).native() + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child))
    return {};
  ::WaitForSingleObject(child.hProcess, 10000);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(child.hThread);
  const fs::path seen = "Z:" + unix_folder;
  // start.exe returns before the command has run.
  for (int i = 0; i < 50; ++i) {
    const std::string owner = owner_of(seen);
    if (!owner.empty() && owner != user_sid()) break;
    ::Sleep(100);
  }
  return seen;
}

// A working directory another account owns is not the user's own. Staged with the first folder
// found that another account owns: the system's folder on Windows (TrustedInstaller's), under
// Wine a folder given to another Unix user or the Unix root folder (root's). Wine keeps no
// owner set through the Windows API (it shows the Unix owner), so the test cannot give a
// folder of its own away.
TEST(WindowsFiles, AFolderOfAnotherOwnerIsRefused) {
  wchar_t system[MAX_PATH];
  std::vector<fs::path> candidates = {staged_under_wine(), fs::path(L"Z:\\")};
  if (::GetSystemWindowsDirectoryW(system, MAX_PATH)) candidates.push_back(system);
  const std::string user = user_sid();
  fs::path foreign;
  for (const fs::path& candidate : candidates) {
    const std::string owner = candidate.empty() ? "" : owner_of(candidate);
    if (!owner.empty() && owner != user && owner != "S-1-5-18" && owner != "S-1-5-32-544") {
      foreign = candidate;
      break;
    }
  }
  if (foreign.empty()) GTEST_SKIP() << "no folder of another account's to be found here";
  std::optional<Exposure> exposed = Folder::open(foreign).exposure(Owners::User);
  ASSERT_TRUE(exposed) << foreign;
  EXPECT_EQ(exposed->kind, Exposure::Kind::Owner);
  EXPECT_EQ(exposed->reason, "it is owned by another user");
  EXPECT_EQ(exposed->command, "");
  if (foreign == candidates.front()) {
    std::error_code ignored;
    fs::remove(foreign, ignored);
  }
}

// The writer's temporary file goes with the process, whether it is killed outright or ends as
// Ctrl-C ends it (STATUS_CONTROL_C_EXIT); the lock is given up, and the lock file stays.
constexpr const wchar_t* kChildFolder = L"TIDEWELL_FILES_TEST_CHILD";

// Run by the test below in a process of its own: holds a writer and the lock, says "ready",
// and ends when told to (or is killed before).
TEST(WindowsFilesChild, HoldsAWriterAndTheLock) {
  wchar_t folder[MAX_PATH];
  if (::GetEnvironmentVariableW(kChildFolder, folder, MAX_PATH) == 0) GTEST_SKIP() << "run by ProcessEnd only";
  const Folder work = Folder::open(folder);
  AtomicWriter writer(work, "big.json", Access::Shared);
  writer.write("partial");
  auto lock = FileLock::try_take(work, "run.lock");
  DWORD n = 0;
  const char* ready = lock ? "ready\n" : "nolock\n";
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), ready, static_cast<DWORD>(std::strlen(ready)), &n, nullptr);
  char line[8];
  ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &n, nullptr);
  ::ExitProcess(0xC000013A);
}

TEST(WindowsFiles, AnEndedProcessLeavesNoTemporaryFileAndNoLock) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  for (const bool killed : {true, false}) {
    testing::TempDir dir;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
    ASSERT_TRUE(::CreatePipe(&out_read, &out_write, &inherit, 0));
    ASSERT_TRUE(::CreatePipe(&in_read, &in_write, &inherit, 0));
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in_read;
    start.hStdOutput = out_write;
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsFilesChild.HoldsAWriterAndTheLock";
    PROCESS_INFORMATION child{};
    ::SetEnvironmentVariableW(kChildFolder, dir.path().c_str());
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child));
    ::SetEnvironmentVariableW(kChildFolder, nullptr);
    ::CloseHandle(out_write);
    ::CloseHandle(in_read);

    std::string said;
    char c = 0;
    DWORD n = 0;
    // Up to its word (GoogleTest's own lines come first).
    while (!said.ends_with("ready\n") && !said.ends_with("nolock\n") && ::ReadFile(out_read, &c, 1, &n, nullptr) &&
           n == 1)
      said += c;
    EXPECT_NE(said.find("ready\n"), std::string::npos) << said;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), 2u);
    const Folder work = Folder::open(dir.path());
    EXPECT_EQ(FileLock::try_take(work, "run.lock"), nullptr);
    EXPECT_EQ(FileLock::holder(work, "run.lock"), static_cast<std::uint64_t>(child.dwProcessId));

    if (killed) {
      ::TerminateProcess(child.hProcess, 9);
    } else {
      ::WriteFile(in_write, "end\n", 4, &n, nullptr);
    }
    EXPECT_EQ(::WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    DWORD status = 0;
    ::GetExitCodeProcess(child.hProcess, &status);
    EXPECT_EQ(status, killed ? 9u : 0xC000013Au);
    for (HANDLE h : {out_read, in_write, child.hProcess, child.hThread}) ::CloseHandle(h);

    names.clear();
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"run.lock"}) << (killed ? "killed" : "ended as by Ctrl-C");
    EXPECT_NE(FileLock::try_take(work, "run.lock"), nullptr);
  }
}

}  // namespace
}  // namespace tidewell::files::windows_rules
