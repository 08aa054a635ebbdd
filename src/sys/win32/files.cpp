// The files seam on Windows. A Folder holds an open directory handle, and every file below it
// is opened with NtCreateFile relative to that handle (OBJECT_ATTRIBUTES.RootDirectory), one
// component at a time, each with FILE_OPEN_REPARSE_POINT and checked for
// FILE_ATTRIBUTE_REPARSE_POINT: a symbolic link or junction at any name is opened as itself and
// refused by name, never followed. Relative opens rather than the folder's final path plus the
// checked components, because a path is resolved again at each open: between the check and the
// open a component could be swapped for a junction, while a handle keeps naming the folder that
// was checked, however its path changes (as openat() does on POSIX).
//
// The writer's temporary file is created relative to its folder's handle (FILE_CREATE, so a
// planted file is never written through), marked for deletion at once (a pending delete,
// carried out by the system when its handle closes, however the process ends: a failure, a
// Ctrl-C that ends the process, a process killed outright), flushed with FlushFileBuffers, and
// at the commit unmarked and renamed over the target by its handle with ReplaceIfExists.
//
// Files and folders the program creates with Access::OwnerOnly, and every folder it creates,
// get a protected DACL granting the user, SYSTEM and Administrators alone (folders pass it on
// to what is created in them). "The user's own" means owned by the user (or by SYSTEM or
// Administrators, as `owners` allows), with no ACE granting write to anyone else: the rule
// OpenSSH for Windows applies to private keys.
//
// Names are UTF-16 inside the system and UTF-8 (or std::filesystem::path) outside. Whole paths
// longer than MAX_PATH are given the \\?\ prefix. Reasons are given in the C runtime's words
// for the failures both systems share ("No such file or directory", "Is a directory", ...),
// in the system's own message otherwise.

#include "sys/files.hpp"
#include "sys/files_common.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/error.hpp"
#include "sys/win32/wide.hpp"

namespace tidewell::files {
namespace fs = std::filesystem;
using common::absolute_for_messages;
using common::link_cause;
using common::size_text;
// Named rather than file-local: the opaque handles of the header's classes hold these types.
namespace win32 {

// NTSTATUS values met below (ntstatus.h clashes with windows.h's own definitions).
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);

// The information classes used, by number (winternl.h names few of them).
constexpr auto kDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(1);
constexpr auto kRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);

// ntdll's FILE_DIRECTORY_INFORMATION and FILE_RENAME_INFORMATION, as the kernel lays them out.
struct DirectoryInformation {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
struct RenameInformation {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

// A handle closed when it goes.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      if (h_) ::CloseHandle(h_);
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() {
    if (h_) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Text.

using ::tidewell::win32::error_text;
using ::tidewell::win32::narrow;
using ::tidewell::win32::widen;

// ---------------------------------------------------------------------------------------------
// Reasons.

// What a failure was, where both systems have it, so that callers and messages tell "not
// found" and the like apart as on POSIX.
enum class Fault { None, Missing, IsFolder, NotFolder, Exists, Denied, Invalid, Other };

struct Failure {
  Fault fault = Fault::None;
  std::string reason;
};

// The C runtime's words for the failures both systems share.
const char* words_of(Fault fault) {
  switch (fault) {
    case Fault::Missing:
      return "No such file or directory";
    case Fault::IsFolder:
      return "Is a directory";
    case Fault::NotFolder:
      return "Not a directory";
    case Fault::Exists:
      return "File exists";
    case Fault::Denied:
      return "Permission denied";
    case Fault::Invalid:
      return "Invalid argument";
    default:
      return nullptr;
  }
}

Failure failure_of(Fault fault) { return {fault, words_of(fault)}; }

Failure win32_failure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return failure_of(Fault::Missing);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return failure_of(Fault::Exists);
    case ERROR_DIRECTORY:
      return failure_of(Fault::NotFolder);
    case ERROR_ACCESS_DENIED:
      return failure_of(Fault::Denied);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return failure_of(Fault::Invalid);
    default:
      return {Fault::Other, error_text(error)};
  }
}

Failure nt_failure(NTSTATUS status) {
  switch (status) {
    case kNameNotFound:
    case kPathNotFound:
    case kDeletePending:
      return failure_of(Fault::Missing);
    case kNameCollision:
      return failure_of(Fault::Exists);
    case kNotADirectory:
      return failure_of(Fault::NotFolder);
    case kIsADirectory:
      return failure_of(Fault::IsFolder);
    case kAccessDenied:
      return failure_of(Fault::Denied);
    case kNameInvalid:
    case kInvalidParameter:
      return failure_of(Fault::Invalid);
    default:
      return win32_failure(::RtlNtStatusToDosError(status));
  }
}

Error error_of(const char* what, const std::string& shown, const Failure& failure) {
  return Error(std::string(what) + " " + shown, {failure.reason});
}

Error last_error(const char* what, const std::string& shown) {
  return error_of(what, shown, win32_failure(::GetLastError()));
}

// ---------------------------------------------------------------------------------------------
// Who the user is, and the DACL of what the program creates.

// The SIDs taken as the user's own: the user, and the owner the user's token gives what it
// creates (Administrators, for an elevated administrator); SYSTEM and Administrators.
struct Trusted {
  std::vector<unsigned char> user;
  std::vector<unsigned char> token_owner;
  std::vector<unsigned char> system;
  std::vector<unsigned char> administrators;
  std::wstring user_text;  // the user's SID as S-1-5-...
};

std::vector<unsigned char> copy_sid(PSID sid) {
  const DWORD n = ::GetLengthSid(sid);
  std::vector<unsigned char> out(n);
  ::CopySid(n, out.data(), sid);
  return out;
}

std::vector<unsigned char> well_known(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> out(SECURITY_MAX_SID_SIZE);
  DWORD n = static_cast<DWORD>(out.size());
  if (!::CreateWellKnownSid(type, nullptr, out.data(), &n)) return {};
  out.resize(n);
  return out;
}

// The token's information of class `what`; empty when it cannot be read.
std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD n = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &n);
  std::vector<unsigned char> out(n);
  if (n == 0 || !::GetTokenInformation(token, what, out.data(), n, &n)) return {};
  return out;
}

const Trusted& trusted() {
  static const Trusted kTrusted = [] {
    Trusted t;
    HANDLE raw = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
      UniqueHandle token(raw);
      std::vector<unsigned char> user = token_information(token.get(), TokenUser);
      if (!user.empty()) t.user = copy_sid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
      std::vector<unsigned char> owner = token_information(token.get(), TokenOwner);
      if (!owner.empty()) t.token_owner = copy_sid(reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner);
    }
    t.system = well_known(WinLocalSystemSid);
    t.administrators = well_known(WinBuiltinAdministratorsSid);
    wchar_t* text = nullptr;
    if (!t.user.empty() && ::ConvertSidToStringSidW(t.user.data(), &text)) {
      t.user_text = text;
      ::LocalFree(text);
    }
    return t;
  }();
  return kTrusted;
}

bool same_sid(PSID sid, const std::vector<unsigned char>& other) {
  return !other.empty() && ::EqualSid(sid, const_cast<unsigned char*>(other.data()));
}

// A security descriptor built from SDDL, freed when it goes.
class Descriptor {
 public:
  explicit Descriptor(const std::wstring& sddl) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr))
      sd_ = nullptr;
  }
  ~Descriptor() {
    if (sd_) ::LocalFree(sd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// The protected DACL of what only the user may use: full access for the user, SYSTEM and
// Administrators, and no one else; a folder's passes on to what is created in it.
enum class Kind { File, Folder };
PSECURITY_DESCRIPTOR owner_only(Kind kind) {
  auto make = [](const wchar_t* inherit) {
    const std::wstring user = trusted().user_text.empty() ? L"OW" : trusted().user_text;
    return std::wstring(L"D:P(A;") + inherit + L";FA;;;" + user + L")(A;" + inherit + L";FA;;;SY)(A;" + inherit +
           L";FA;;;BA)";
  };
  static const Descriptor kFile(make(L""));
  static const Descriptor kFolder(make(L"OICI"));
  return kind == Kind::File ? kFile.get() : kFolder.get();
}

// ---------------------------------------------------------------------------------------------
// Opening.

// A whole path as the wide-character APIs take it: with the \\?\ prefix when it is too long
// for the plain form.
std::wstring long_path(const fs::path& path) {
  std::wstring text = path.empty() ? std::wstring(L".") : path.native();
  if (text.size() < MAX_PATH - 12 || text.starts_with(L"\\\\?\\")) return text;
  std::error_code failed;
  fs::path whole = fs::absolute(path, failed);
  if (failed) return text;
  text = whole.lexically_normal().make_preferred().native();
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

// Opens `name` (one component) relative to the folder `root`, as itself when it is a reparse
// point. Returns the status.
NTSTATUS open_relative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                       PSECURITY_DESCRIPTOR sd, UniqueHandle& out) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, sd);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  NTSTATUS status = ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status >= 0) out = UniqueHandle(h);
  return status;
}

// The attributes of an open file; 0 when they cannot be read.
DWORD attributes_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return 0;
  return info.dwFileAttributes;
}

bool is_reparse(HANDLE h) { return (attributes_of(h) & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Whether `name` relative to `root` is a reparse point (a symbolic link or a junction).
bool is_link_at(HANDLE root, const std::wstring& name) {
  UniqueHandle probe;
  if (open_relative(root, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, nullptr, probe) < 0) return false;
  return is_reparse(probe.get());
}

// A path below an open folder, walked one folder at a time without following a reparse
// point: the folder that holds its last component, and that component.
struct Beneath {
  HANDLE start = nullptr;  // the folder the walk began at
  UniqueHandle held;       // the last folder opened on the way, when the path has several parts
  std::wstring leaf;       // the last component
  Failure failure;         // when a folder on the way could not be opened: why...
  fs::path at;             // ...the path up to that folder...
  bool link = false;       // ...and whether it is a link

  HANDLE folder() const { return held ? held.get() : start; }
  bool failed() const { return failure.fault != Fault::None; }
};

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

Beneath walk_beneath(HANDLE dir, const fs::path& path) {
  Beneath out;
  out.start = dir;
  std::vector<std::wstring> parts;
  bool escapes = path.has_root_path();
  for (const fs::path& part : path) {
    const std::wstring text = part.native();
    if (text.empty() || text == L".") continue;
    if (text == L"..") escapes = true;
    parts.push_back(text);
  }
  if (escapes || parts.empty()) {
    out.failure = failure_of(Fault::Invalid);
    out.at = path;
    return out;
  }
  fs::path walked;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    walked /= parts[i];
    UniqueHandle next;
    NTSTATUS status =
        open_relative(out.folder(), parts[i], kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE, nullptr, next);
    const bool link =
        status >= 0 ? is_reparse(next.get()) : status == kNotADirectory && is_link_at(out.folder(), parts[i]);
    if (status < 0 || link) {
      out.failure = status < 0 ? nt_failure(status) : failure_of(Fault::Other);
      out.at = walked;
      out.link = link;
      return out;
    }
    out.held = std::move(next);
  }
  out.leaf = parts.back();
  return out;
}

// The error of a walk that stopped on its way to `shown`.
Error walk_error(const char* what, const std::string& shown, const Beneath& walk) {
  if (walk.link) return Error(std::string(what) + " " + shown, {link_cause(walk.at)});
  return error_of(what, shown, walk.failure);
}

// Opens `name` below `dir` for reading, following no reparse point: nothing when it, or a
// folder on its way, does not exist. Throws Error "Could not read <shown>" for every other
// failure, a folder, a link and what is not a file on a disk included.
UniqueHandle open_below_for_reading(HANDLE dir, const fs::path& name, const std::string& shown) {
  Beneath walk = walk_beneath(dir, name);
  if (walk.failure.fault == Fault::Missing) return {};
  if (walk.failed()) throw walk_error("Could not read", shown, walk);
  UniqueHandle file;
  NTSTATUS status =
      open_relative(walk.folder(), walk.leaf, FILE_GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, file);
  if (status < 0) {
    Failure failure = nt_failure(status);
    if (failure.fault == Fault::Missing) return {};
    throw error_of("Could not read", shown, failure);
  }
  if (is_reparse(file.get())) throw Error("Could not read " + shown, {link_cause(name)});
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw Error("Could not read " + shown, {"not a regular file"});
  return file;
}

// Reads all of `file`. Throws Error "Could not read <shown>" on a failed read.
std::string read_all(HANDLE file, const std::string& shown) {
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) throw last_error("Could not read", shown);
    if (n == 0) break;
    content.append(buffer, n);
  }
  return content;
}

// Writes all of `text` to `file`. Returns 0, or the error of the write that failed.
DWORD write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    DWORD n = 0;
    if (!::WriteFile(file, text.data(), want, &n, nullptr)) return ::GetLastError();
    text.remove_prefix(n);
  }
  return 0;
}

// Marks the open `file` for deletion when its last handle closes, or takes the mark back.
NTSTATUS set_delete_pending(HANDLE file, bool pending) {
  BOOLEAN flag = pending ? TRUE : FALSE;
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(file, &io, &flag, sizeof flag, kDispositionInformation);
}

// Twelve characters from [A-Za-z0-9], from the system's random source.
std::string random_part() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  if (::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    throw Error("Could not draw a random file name", {"the system's random source failed"});
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

}  // namespace win32
using namespace win32;

std::string quoted(const fs::path& path) {
  // No Windows file name holds a double quote, and the backslash is the separator: the path
  // goes in as it is, so that a command naming it can be pasted into cmd or PowerShell.
  return "\"" + narrow(path.native()) + "\"";
}

fs::path path_from_utf8(std::string_view text) { return fs::path(widen(text)); }

std::string utf8_of(const fs::path& path) { return narrow(path.native()); }

// ---------------------------------------------------------------------------------------------

struct Folder::Handle {
  explicit Handle(UniqueHandle h) : handle(std::move(h)) {}
  UniqueHandle handle;
};

namespace {

HANDLE handle_of(const Folder& folder) { return folder.handle().handle.get(); }

std::optional<Exposure> exposure_of(HANDLE h, const fs::path& path, Owners owners);

}  // namespace

Folder::Folder(std::unique_ptr<Handle> handle, fs::path path, fs::path root, fs::path below)
    : handle_(std::move(handle)), path_(std::move(path)), root_(std::move(root)), below_(std::move(below)) {}

Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

Folder Folder::open(const fs::path& path) {
  fs::path root = absolute_for_messages(path);
  const std::string shown = quoted(root);
  UniqueHandle h(::CreateFileW(long_path(path).c_str(), kFolderAccess | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) throw last_error("Could not open the folder", shown);
  if (!(attributes_of(h.get()) & FILE_ATTRIBUTE_DIRECTORY))
    throw error_of("Could not open the folder", shown, failure_of(Fault::NotFolder));
  return Folder(std::make_unique<Handle>(std::move(h)), path, std::move(root), {});
}

Folder Folder::subfolder(const fs::path& name) const {
  const std::string shown = this->shown(name);
  Beneath walk = walk_beneath(handle_of(*this), name);
  if (walk.link) throw walk_error("Could not use the folder", shown, walk);
  if (walk.failed()) throw walk_error("Could not create the folder", shown, walk);
  UniqueHandle h;
  NTSTATUS status = open_relative(walk.folder(), walk.leaf, kFolderAccess, FILE_OPEN_IF, FILE_DIRECTORY_FILE,
                                  owner_only(Kind::Folder), h);
  if (status < 0) {
    if (status == kNotADirectory && is_link_at(walk.folder(), walk.leaf))
      throw Error("Could not use the folder " + shown, {link_cause(name)});
    throw error_of("Could not create the folder", shown, nt_failure(status));
  }
  if (is_reparse(h.get())) throw Error("Could not use the folder " + shown, {link_cause(name)});
  return Folder(std::make_unique<Handle>(std::move(h)), path_ / name, root_, below_ / name);
}

void Folder::create_subfolder(const fs::path& name) const { (void)subfolder(name); }

std::optional<Exposure> Folder::exposure(Owners owners) const { return exposure_of(handle_of(*this), path_, owners); }

std::vector<Folder::Entry> Folder::entries(const std::string& shown) const {
  // A handle of its own: a listing's position belongs to the handle.
  UniqueHandle listing;
  NTSTATUS status = open_relative(handle_of(*this), L"", FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                  FILE_DIRECTORY_FILE, nullptr, listing);
  if (status < 0) throw error_of("Could not list", shown, nt_failure(status));
  std::vector<Entry> out;
  alignas(8) unsigned char buffer[64 * 1024];
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    status = NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                  kDirectoryInformation, FALSE, nullptr, first ? TRUE : FALSE);
    if (status == kNoMoreFiles) break;
    if (status < 0) throw error_of("Could not list", shown, nt_failure(status));
    if (io.Information == 0) break;
    for (std::size_t at = 0;;) {
      const auto* info = reinterpret_cast<const DirectoryInformation*>(buffer + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        const DWORD a = info->FileAttributes;
        const EntryType type = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryType::Other
                               : (a & FILE_ATTRIBUTE_DIRECTORY)   ? EntryType::Folder
                                                                  : EntryType::Regular;
        out.push_back({narrow(name), type});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> read_if_exists(const Folder& dir, const fs::path& name) {
  const std::string shown = dir.shown(name);
  UniqueHandle file = open_below_for_reading(handle_of(dir), name, shown);
  if (!file) return std::nullopt;
  return read_all(file.get(), shown);
}

std::optional<std::string> read_if_exists(const fs::path& file) {
  const std::string shown = quoted(file);
  UniqueHandle h(::CreateFileW(long_path(file).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    Failure failure = win32_failure(::GetLastError());
    if (failure.fault == Fault::Missing) return std::nullopt;
    throw error_of("Could not read", shown, failure);
  }
  if (attributes_of(h.get()) & FILE_ATTRIBUTE_DIRECTORY)
    throw error_of("Could not read", shown, failure_of(Fault::IsFolder));
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) throw Error("Could not read " + shown, {"not a regular file"});
  return read_all(h.get(), shown);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The account `sid` names, as "DOMAIN\name" (or its SID when it has no name), and whether it
// is a group.
std::pair<std::string, bool> account_of(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    std::wstring whole = domain_size ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return {narrow(whole), use != SidTypeUser};
  }
  wchar_t* text = nullptr;
  std::string out = "an unknown account";
  if (::ConvertSidToStringSidW(sid, &text)) {
    out = narrow(text);
    ::LocalFree(text);
  }
  return {out, false};
}

// The SID in icacls's form, *S-1-5-..., which names the account whatever the system's language.
std::string icacls_sid(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "";
  std::string out = "*" + narrow(text);
  ::LocalFree(text);
  return out;
}

// What an ACE may change: the content, the attributes, the DACL or the owner, or remove it,
// or (a folder) what is in it.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;

bool is_trusted(PSID sid) {
  const Trusted& t = trusted();
  return same_sid(sid, t.user) || same_sid(sid, t.token_owner) || same_sid(sid, t.system) ||
         same_sid(sid, t.administrators);
}

bool owned_as_allowed(PSID owner, Owners owners) {
  const Trusted& t = trusted();
  if (same_sid(owner, t.user) || same_sid(owner, t.token_owner)) return true;
  return owners == Owners::UserOrRoot && (same_sid(owner, t.system) || same_sid(owner, t.administrators));
}

// Who owns the open `h` and who else may change it, as Folder::exposure() says.
std::optional<Exposure> exposure_of(HANDLE h, const fs::path& path, Owners owners) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD error = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &sd);
  if (error != ERROR_SUCCESS) throw error_of("Could not read the owner of", quoted(path), win32_failure(error));
  std::unique_ptr<void, HLOCAL (*)(HLOCAL)> free_sd(sd, ::LocalFree);
  if (!owner || !owned_as_allowed(owner, owners))
    return Exposure{Exposure::Kind::Owner, "it is owned by another user", ""};
  if (!dacl) {
    return Exposure{Exposure::Kind::Acl, "it has no access control list, so everyone may write to it",
                    "icacls " + quoted(path) + " /inheritance:r /grant:r *" + narrow(trusted().user_text) + ":F"};
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    if (!(ace->Mask & kWriteRights)) continue;
    PSID sid = &ace->SidStart;
    if (is_trusted(sid)) continue;
    const auto [name, group] = account_of(sid);
    const std::string inheritance = (header->AceFlags & INHERITED_ACE) ? " /inheritance:d" : "";
    return Exposure{Exposure::Kind::Acl,
                    std::string("its access control list lets ") + (group ? "group " : "user ") + name + " write to it",
                    "icacls " + quoted(path) + inheritance + " /remove:g " + icacls_sid(sid)};
  }
  return std::nullopt;
}

}  // namespace

void create_folders(const fs::path& path) {
  const std::string shown = quoted(path);
  SECURITY_ATTRIBUTES sa{sizeof sa, owner_only(Kind::Folder), FALSE};
  fs::path partial;
  for (const fs::path& part : path) {
    partial /= part;
    if (part.empty() || part == "." || part == ".." || partial == partial.root_path() || part == partial.root_name())
      continue;
    const std::wstring target = long_path(partial);
    if (::CreateDirectoryW(target.c_str(), &sa)) continue;
    Failure failure = win32_failure(::GetLastError());
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      failure = failure_of(partial != path ? Fault::NotFolder : Fault::Exists);
    }
    throw error_of("Could not create the folder", shown, failure);
  }
}

PrivateFile read_private(const fs::path& file, std::size_t limit, Owners owners) {
  PrivateFile out;
  out.status = PrivateFile::Status::Refused;
  const std::string shown = quoted(file);
  const std::string take_over = "check what it holds, then take it over with takeown /f " + shown + ", or remove it";
  const std::wstring name = long_path(file);
  UniqueHandle h(::CreateFileW(name.c_str(), GENERIC_READ | READ_CONTROL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    const Failure failure = win32_failure(::GetLastError());
    if (failure.fault == Fault::Missing) {
      out.status = PrivateFile::Status::Missing;
      return out;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &sd) == ERROR_SUCCESS) {
      std::unique_ptr<void, HLOCAL (*)(HLOCAL)> free_sd(sd, ::LocalFree);
      if (owner && !owned_as_allowed(owner, owners)) {
        out.reason = "it is owned by another user";
        out.remedy = take_over;
        return out;
      }
    }
    out.reason = "it cannot be read (" + failure.reason + ")";
    if (failure.fault == Fault::Denied)
      out.remedy = "icacls " + shown + " /grant *" + narrow(trusted().user_text) + ":R";
    return out;
  }
  const DWORD attributes = attributes_of(h.get());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    out.reason = "it is a symbolic link";
    out.remedy = "replace the link with a file of your own";
    return out;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(h.get()) != FILE_TYPE_DISK) {
    out.reason = std::string("it is not a regular file (") +
                 ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? "a folder" : "a device") + ")";
    out.remedy = "remove it";
    return out;
  }
  try {
    if (std::optional<Exposure> exposed = exposure_of(h.get(), file, owners)) {
      out.reason = exposed->reason;
      out.remedy = exposed->kind == Exposure::Kind::Owner ? take_over : exposed->command;
      return out;
    }
  } catch (const Error& e) {
    out.reason = e.one_line();
    return out;
  }
  const std::string too_large = "it is larger than " + size_text(limit);
  const char* const trim = "keep only the settings in it";
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > limit) {
    out.reason = too_large;
    out.remedy = trim;
    return out;
  }
  // The size may change between the check and the reading: never more than the limit and one.
  std::string content;
  char buffer[64 * 1024];
  while (content.size() <= limit) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit + 1 - content.size()));
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer, want, &n, nullptr)) {
      out.reason = "it cannot be read (" + win32_failure(::GetLastError()).reason + ")";
      return out;
    }
    if (n == 0) break;
    content.append(buffer, n);
  }
  if (content.size() > limit) {
    out.reason = too_large;
    out.remedy = trim;
    return out;
  }
  out.status = PrivateFile::Status::Read;
  out.content = std::move(content);
  return out;
}

void append(const fs::path& file, std::string_view text, Access access) {
  const std::string shown = quoted(file);
  SECURITY_ATTRIBUTES sa{sizeof sa, owner_only(Kind::File), FALSE};
  UniqueHandle h(::CreateFileW(long_path(file).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               access == Access::OwnerOnly ? &sa : nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
  if (!h) throw last_error("Could not append to", shown);
  if (is_reparse(h.get()))
    throw Error("Could not append to " + shown, {"it is a symbolic link, which is not written through"});
  if (DWORD error = write_all(h.get(), text); error != 0)
    throw error_of("Could not append to", shown, win32_failure(error));
}

std::string read_whole(const Folder& dir, const fs::path& name) {
  std::optional<std::string> content = read_if_exists(dir, name);
  if (!content) throw error_of("Could not read", dir.shown(name), failure_of(Fault::Missing));
  return std::move(*content);
}

void remove_if_exists(const Folder& dir, const fs::path& name) {
  const std::string shown = dir.shown(name);
  Beneath walk = walk_beneath(handle_of(dir), name);
  if (walk.failure.fault == Fault::Missing) return;
  if (walk.failed()) throw walk_error("Could not remove", shown, walk);
  // Opened as itself, so that a link is removed rather than what it leads to.
  UniqueHandle file;
  NTSTATUS status = open_relative(walk.folder(), walk.leaf, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, file);
  if (status >= 0) status = set_delete_pending(file.get(), true);
  if (status < 0) {
    const Failure failure = nt_failure(status);
    if (failure.fault != Fault::Missing) throw error_of("Could not remove", shown, failure);
  }
}

// ---------------------------------------------------------------------------------------------

struct AtomicWriter::State {
  UniqueHandle dir;  // the target's folder
  std::wstring target;
  fs::path temp;    // the temporary file's name in `dir`, empty once it is gone
  fs::path prefix;  // the path of `dir` relative to the Folder the writer was given
  std::string shown;
  UniqueHandle file;  // the temporary file, open until the commit; marked for deletion till then

  // Removes the temporary file, when there is one: its pending delete is carried out as its
  // handle closes.
  void abandon() {
    if (file) set_delete_pending(file.get(), true);
    file = UniqueHandle();
    temp.clear();
  }
};

AtomicWriter::AtomicWriter(const Folder& dir, const fs::path& name, Access access) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.shown = dir.shown(name);
  Beneath walk = walk_beneath(handle_of(dir), name);
  if (walk.failed()) throw walk_error("Could not create", state.shown, walk);
  if (walk.held) {
    state.dir = std::move(walk.held);
  } else {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle_of(dir), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
      throw last_error("Could not create", state.shown);
    state.dir = UniqueHandle(copy);
  }
  state.target = walk.leaf;
  state.prefix = name.parent_path();
  PSECURITY_DESCRIPTOR sd = access == Access::OwnerOnly ? owner_only(Kind::File) : nullptr;
  for (int attempt = 0;; ++attempt) {
    const std::wstring temp = L"." + state.target + L"." + widen(random_part()) + L".tmp";
    NTSTATUS status = open_relative(state.dir.get(), temp, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                                    FILE_NON_DIRECTORY_FILE, sd, state.file);
    if (status >= 0) {
      // Marked for deletion from the start: the system removes it however the process ends
      // before the commit.
      status = set_delete_pending(state.file.get(), true);
      if (status < 0) {
        state.file = UniqueHandle();
        throw error_of("Could not create", state.shown, nt_failure(status));
      }
      state.temp = fs::path(temp);
      return;
    }
    if (status != kNameCollision || attempt >= 8) throw error_of("Could not create", state.shown, nt_failure(status));
  }
}

AtomicWriter::~AtomicWriter() { state_->abandon(); }

fs::path AtomicWriter::temporary_path() const { return state_->prefix / state_->temp; }

void AtomicWriter::write(std::string_view chunk) {
  State& state = *state_;
  if (!state.file) throw Error("Could not write " + state.shown, {"the file is already closed"});
  if (DWORD error = write_all(state.file.get(), chunk); error != 0) {
    state.abandon();
    throw error_of("Could not write", state.shown, win32_failure(error));
  }
}

void AtomicWriter::commit() {
  State& state = *state_;
  if (!state.file) throw Error("Could not write " + state.shown, {"the file is already closed"});
  if (!::FlushFileBuffers(state.file.get())) {
    const DWORD error = ::GetLastError();
    state.abandon();
    throw error_of("Could not write", state.shown, win32_failure(error));
  }
  NTSTATUS status = set_delete_pending(state.file.get(), false);
  if (status < 0) {
    state.abandon();
    throw error_of("Could not write", state.shown, nt_failure(status));
  }
  // Renamed by its handle, to a name relative to the folder's handle.
  const std::size_t name_bytes = state.target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(RenameInformation) + name_bytes);
  auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = state.dir.get();
  rename->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(rename->FileName, state.target.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  status = ::NtSetInformationFile(state.file.get(), &io, rename, static_cast<ULONG>(buffer.size()), kRenameInformation);
  if (status < 0) {
    Failure failure = nt_failure(status);
    // Replacing a folder is refused as access denied: say what was in the way.
    UniqueHandle probe;
    if (open_relative(state.dir.get(), state.target, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, nullptr, probe) >= 0 &&
        (attributes_of(probe.get()) & FILE_ATTRIBUTE_DIRECTORY))
      failure = failure_of(Fault::IsFolder);
    state.abandon();
    throw error_of("Could not replace", state.shown, failure);
  }
  state.file = UniqueHandle();
  state.temp.clear();
}

// ---------------------------------------------------------------------------------------------

struct InputFile::Source : std::streambuf {
  Source(UniqueHandle h, std::string name) : file(std::move(h)), shown(std::move(name)) {}

  UniqueHandle file;
  std::string shown;
  DWORD error = 0;  // the error of the read that failed, 0 when none did
  char data[64 * 1024];

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error != 0) return traits_type::eof();
    DWORD n = 0;
    if (!::ReadFile(file.get(), data, sizeof data, &n, nullptr)) {
      error = ::GetLastError();
      if (error == 0) error = ERROR_READ_FAULT;
      return traits_type::eof();
    }
    if (n == 0) return traits_type::eof();
    setg(data, data, data + n);
    return traits_type::to_int_type(*gptr());
  }
};

std::unique_ptr<InputFile> InputFile::open_if_exists(const Folder& dir, const fs::path& name) {
  std::string shown = dir.shown(name);
  UniqueHandle file = open_below_for_reading(handle_of(dir), name, shown);
  if (!file) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(std::make_unique<Source>(std::move(file), std::move(shown))));
}

InputFile::InputFile(std::unique_ptr<Source> source) : source_(std::move(source)), stream_(source_.get()) {}

InputFile::~InputFile() = default;

void InputFile::check() const {
  if (source_->error != 0) throw error_of("Could not read", source_->shown, win32_failure(source_->error));
}

// ---------------------------------------------------------------------------------------------

// The lock is one byte far beyond any content, so that it never keeps a reader from the id
// at the start of the file (a locked range cannot be read through another handle).
constexpr DWORD kLockOffsetHigh = 0x40000000;

struct FileLock::Handle {
  UniqueHandle file;
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

FileLock::~FileLock() = default;  // closing the handle gives the lock up

std::unique_ptr<FileLock> FileLock::try_take(const Folder& dir, const fs::path& name) {
  const std::string shown = quoted(name);
  Beneath walk = walk_beneath(handle_of(dir), name);
  if (walk.failed()) throw walk_error("Could not lock", shown, walk);
  UniqueHandle file;
  NTSTATUS status = open_relative(walk.folder(), walk.leaf, GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF,
                                  FILE_NON_DIRECTORY_FILE, owner_only(Kind::File), file);
  if (status < 0) throw error_of("Could not lock", shown, nt_failure(status));
  if (is_reparse(file.get())) throw Error("Could not lock " + shown, {link_cause(name)});
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw Error("Could not lock " + shown, {"not a regular file"});
  // A lock belongs to the handle: a second lock of this process, on a handle of its own, is
  // refused too, and the system gives it up when the handle closes, at the latest when the
  // process ends.
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return nullptr;
    throw error_of("Could not lock", shown, win32_failure(error));
  }
  // The id is written over the old one before the file is cut to it, so that a reader sees a
  // whole id, an old one, or the new one before what remains of a longer old one.
  const std::string id = std::to_string(::GetCurrentProcessId()) + "\n";
  OVERLAPPED start{};
  DWORD written = 0;
  if (::WriteFile(file.get(), id.data(), static_cast<DWORD>(id.size()), &written, &start) && written == id.size()) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(id.size());
    ::SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end);
  }
  auto handle = std::make_unique<Handle>();
  handle->file = std::move(file);
  return std::unique_ptr<FileLock>(new FileLock(std::move(handle)));
}

std::optional<std::uint64_t> FileLock::holder(const Folder& dir, const fs::path& name) {
  char text[32];
  DWORD n = 0;
  try {
    UniqueHandle file = open_below_for_reading(handle_of(dir), name, quoted(name));
    if (!file) return std::nullopt;
    OVERLAPPED start{};
    if (!::ReadFile(file.get(), text, sizeof text, &n, &start)) return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  const std::string_view read(text, n);
  const std::size_t end = read.find('\n');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : read.substr(0, end)) {
    if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10) return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

}  // namespace tidewell::files
