// The files seam on POSIX: every file below a Folder is reached with openat(), mkdirat(),
// renameat() and unlinkat() relative to the folder's descriptor; each folder on the way is
// opened with O_NOFOLLOW | O_DIRECTORY and the file itself with O_NOFOLLOW. The writer's
// temporary files are created O_EXCL | O_NOFOLLOW with their final mode (0600 for OwnerOnly,
// 0666 less the umask for Shared), synced with fsync() and renamed over the target, and a
// table of them is removed by a handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT. Folders are
// created 0700 less the umask. Who may change a file is read from its owner, its mode's g+w
// and o+w bits and its POSIX access ACL.

#include "sys/files.hpp"
#include "sys/files_common.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "lib/error.hpp"
#include "sys/posix/signals.hpp"

namespace tidewell::files {
namespace fs = std::filesystem;
using common::absolute_for_messages;
using common::link_cause;
using common::size_text;
// The descriptor helpers are named rather than file-local: the opaque handles of the header's
// classes hold them, and a type with linkage cannot hold a file-local one.
namespace posix {

// ---------------------------------------------------------------------------------------------
// Temporary files to remove when a signal ends the process. A fixed table, so that the signal
// handler touches only lock-free atomics and unlink(); a writer that finds no free slot still
// works, its file is then only left behind as a harmless temporary name.

constexpr int kSlots = 16;
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  int dirfd = AT_FDCWD;  // the folder `path` is relative to
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void on_ending_signal(int sig) {
  int saved = errno;
  for (Slot& slot : g_slots)
    if (slot.state.load(std::memory_order_acquire) == kLive) ::unlinkat(slot.dirfd, slot.path, 0);
  errno = saved;
  signals::end_process_by(sig);
}

// Takes over the signals that still have their default disposition; a signal the user
// ignores (nohup) or another handler (a prompt restoring the terminal) is left alone.
void install_handler() {
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

// Returns the slot now holding `path` (relative to `dirfd`), or -1 when none is free or the
// path is too long. `dirfd` must stay open while the slot is held.
int register_temporary(int dirfd, const fs::path& path) {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;
  install_handler();
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    g_slots[i].dirfd = dirfd;
    std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
    g_slots[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_temporary(int slot) {
  if (slot >= 0) g_slots[slot].state.store(kFree, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------

Error system_error(const char* what, const std::string& shown, int error) {
  return Error(std::string(what) + " " + shown, {std::strerror(error)});
}

// Twelve characters from [A-Za-z0-9], from the kernel's random source.
std::string random_part() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Could not draw a random file name", {std::strerror(errno)});
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool is_link_at(int dirfd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// A path below an open folder, walked one folder at a time without following a symbolic
// link: the folder that holds its last component, and that component.
struct Beneath {
  int start = AT_FDCWD;  // the folder the walk began at
  Fd held;               // the last folder opened on the way, when the path has several parts
  std::string leaf;      // the last component
  int error = 0;         // when a folder on the way could not be opened: its errno...
  fs::path at;           // ...the path up to that folder...
  bool link = false;     // ...and whether it is a symbolic link

  int folder() const { return held ? held.get() : start; }
};

Beneath walk_beneath(int dirfd, const fs::path& path) {
  Beneath out;
  out.start = dirfd;
  std::vector<std::string> parts;
  bool escapes = path.has_root_path();
  for (const fs::path& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (text == "..") escapes = true;
    parts.push_back(text);
  }
  if (escapes || parts.empty()) {
    out.error = EINVAL;
    out.at = path;
    return out;
  }
  fs::path walked;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    walked /= parts[i];
    int fd = ::openat(out.folder(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      out.error = errno;
      out.at = walked;
      // O_NOFOLLOW | O_DIRECTORY meets a link with ENOTDIR or ELOOP, as a file with ENOTDIR.
      out.link = (out.error == ENOTDIR || out.error == ELOOP) && is_link_at(out.folder(), parts[i]);
      return out;
    }
    out.held = Fd(fd);
  }
  out.leaf = parts.back();
  return out;
}

// The error of a walk that stopped on its way to `shown`.
Error walk_error(const char* what, const std::string& shown, const Beneath& walk) {
  if (walk.link) return Error(std::string(what) + " " + shown, {link_cause(walk.at)});
  return system_error(what, shown, walk.error);
}

// Throws unless `fd` is a regular file; closes it then. O_NONBLOCK at the open keeps a
// planted FIFO from blocking before this check.
void require_regular(int fd, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    throw system_error("Could not read", shown, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) throw system_error("Could not read", shown, EISDIR);
    throw Error("Could not read " + shown, {"not a regular file"});
  }
}

// Opens `path` for reading; -1 when it does not exist. Throws for every other failure, and
// for anything that is not a regular file.
int open_for_reading(int dirfd, const fs::path& path, const std::string& shown) {
  int fd = ::openat(dirfd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return -1;
    throw system_error("Could not read", shown, error);
  }
  require_regular(fd, shown);
  return fd;
}

// Same, for `name` below the open folder `dirfd`, following no symbolic link: -1 when it, or
// a folder on its way, does not exist.
int open_below_for_reading(int dirfd, const fs::path& name, const std::string& shown) {
  Beneath walk = walk_beneath(dirfd, name);
  if (walk.error == ENOENT) return -1;
  if (walk.error != 0) throw walk_error("Could not read", shown, walk);
  int fd = ::openat(walk.folder(), walk.leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return -1;
    if (error == ELOOP && is_link_at(walk.folder(), walk.leaf))
      throw Error("Could not read " + shown, {link_cause(name)});
    throw system_error("Could not read", shown, error);
  }
  require_regular(fd, shown);
  return fd;
}

// Writes all of `text` to `fd`. Returns 0, or the errno of the write that failed.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads all of `fd` and closes it. Throws Error "Could not read <shown>" on a failed read.
std::string read_and_close(int fd, const std::string& shown) {
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw system_error("Could not read", shown, error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace posix
using namespace posix;

std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string utf8_of(const fs::path& path) { return path.string(); }

// ---------------------------------------------------------------------------------------------

struct Folder::Handle {
  explicit Handle(int descriptor) : fd(descriptor) {}
  Fd fd;
};

namespace {

int fd_of(const Folder& folder) { return folder.handle().fd.get(); }

// Why someone other than the user may change the open file or folder `fd` (Folder::exposure),
// `path` named in the command.
std::optional<Exposure> exposure_of(int fd, const fs::path& path, Owners owners);

}  // namespace

Folder::Folder(std::unique_ptr<Handle> handle, fs::path path, fs::path root, fs::path below)
    : handle_(std::move(handle)), path_(std::move(path)), root_(std::move(root)), below_(std::move(below)) {}

Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

Folder Folder::open(const fs::path& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fs::path root = absolute_for_messages(path);
  if (fd < 0) throw system_error("Could not open the folder", quoted(root), errno);
  return Folder(std::make_unique<Handle>(fd), path, std::move(root), {});
}

Folder Folder::subfolder(const fs::path& name) const {
  const std::string shown = this->shown(name);
  Beneath walk = walk_beneath(fd_of(*this), name);
  if (walk.link) throw walk_error("Could not use the folder", shown, walk);
  if (walk.error != 0) throw walk_error("Could not create the folder", shown, walk);
  if (::mkdirat(walk.folder(), walk.leaf.c_str(), 0700) != 0 && errno != EEXIST)
    throw system_error("Could not create the folder", shown, errno);
  int fd = ::openat(walk.folder(), walk.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if ((error == ENOTDIR || error == ELOOP) && is_link_at(walk.folder(), walk.leaf))
      throw Error("Could not use the folder " + shown, {link_cause(name)});
    throw system_error("Could not create the folder", shown, error);
  }
  return Folder(std::make_unique<Handle>(fd), path_ / name, root_, below_ / name);
}

std::optional<Exposure> Folder::exposure(Owners owners) const { return exposure_of(fd_of(*this), path_, owners); }

void Folder::create_subfolder(const fs::path& name) const { (void)subfolder(name); }

std::vector<Folder::Entry> Folder::entries(const std::string& shown) const {
  // fdopendir takes ownership of its descriptor, so it gets a copy of ours.
  int fd = ::openat(fd_of(*this), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    throw Error("Could not list " + shown, {std::strerror(error)});
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
  std::vector<Entry> out;
  errno = 0;
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::Other;
    unsigned char t = entry->d_type;
    if (t == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd_of(*this), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        throw Error("Could not read the type of " + this->shown(name), {std::strerror(error)});
      }
      type = S_ISREG(st.st_mode) ? EntryType::Regular : S_ISDIR(st.st_mode) ? EntryType::Folder : EntryType::Other;
    } else {
      type = t == DT_REG ? EntryType::Regular : t == DT_DIR ? EntryType::Folder : EntryType::Other;
    }
    out.push_back({std::move(name), type});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> read_if_exists(const Folder& dir, const fs::path& name) {
  const std::string shown = dir.shown(name);
  int fd = open_below_for_reading(fd_of(dir), name, shown);
  if (fd < 0) return std::nullopt;
  return read_and_close(fd, shown);
}

std::optional<std::string> read_if_exists(const fs::path& file) {
  const std::string shown = quoted(file);
  int fd = open_for_reading(AT_FDCWD, file, shown);
  if (fd < 0) return std::nullopt;
  return read_and_close(fd, shown);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The name of user `uid`, or its number when it has none.
std::string user_name(uid_t uid) {
  const struct passwd* user = ::getpwuid(uid);
  return user ? std::string(user->pw_name) : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const struct group* group = ::getgrgid(gid);
  return group ? std::string(group->gr_name) : std::to_string(gid);
}

// The first entry of the open file's POSIX access ACL that lets a named user (other than
// `owner` and the user) or a named group write, as the ACL's mask leaves it: "user bob" and
// its setfacl form "u:bob". Nothing when no entry does, or the file has no ACL. (The owning
// group's entry and the others' entry show in the mode, whose group bits are then the mask.)
//
// The attribute holds a little-endian version (2), then entries of a 16-bit tag, 16-bit
// permissions and a 32-bit id.
std::optional<std::pair<std::string, std::string>> acl_writer(int fd, uid_t owner) {
  constexpr const char* kName = "system.posix_acl_access";
  constexpr unsigned kUser = 0x02, kGroup = 0x08, kMask = 0x10;
  constexpr unsigned kWrite = 0x02;
  std::vector<unsigned char> data(4 + 8 * 32);
  ssize_t n = ::fgetxattr(fd, kName, data.data(), data.size());
  if (n < 0 && errno == ERANGE) {
    n = ::fgetxattr(fd, kName, nullptr, 0);
    if (n > 0) {
      data.resize(static_cast<std::size_t>(n));
      n = ::fgetxattr(fd, kName, data.data(), data.size());
    }
  }
  if (n < 4) return std::nullopt;  // none (ENODATA), or a file system without ACLs (ENOTSUP)
  auto u16 = [&](std::size_t at) { return unsigned(data[at]) | unsigned(data[at + 1]) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (u32(0) != 2) return std::nullopt;
  const std::size_t count = (static_cast<std::size_t>(n) - 4) / 8;
  bool mask_writes = true;  // without a mask, entries grant what they say
  for (std::size_t i = 0; i < count; ++i)
    if (u16(4 + 8 * i) == kMask) mask_writes = (u16(4 + 8 * i + 2) & kWrite) != 0;
  if (!mask_writes) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + 8 * i;
    const unsigned tag = u16(at), perm = u16(at + 2), id = u32(at + 4);
    if (!(perm & kWrite)) continue;
    if (tag == kUser && id != owner && id != ::geteuid()) {
      const std::string name = user_name(id);
      return std::pair{"user " + name, "u:" + name};
    }
    if (tag == kGroup) {
      const std::string name = group_name(id);
      return std::pair{"group " + name, "g:" + name};
    }
  }
  return std::nullopt;
}

const char* type_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

std::string cannot_read(int error) { return std::string("it cannot be read (") + std::strerror(error) + ")"; }

// No one else may change the open file `fd` when it is owned by the user (or root, as
// `owners` allows), no write bit for its group or others is set, and no entry of its POSIX
// access ACL (the "system.posix_acl_access" attribute) lets another named user or any group
// write, as the ACL's mask leaves it.
std::optional<Exposure> exposure_of(int fd, const fs::path& path, Owners owners) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw system_error("Could not read the owner of", quoted(path), errno);
  const bool owned = st.st_uid == ::geteuid() || (owners == Owners::UserOrRoot && st.st_uid == 0);
  if (!owned) return Exposure{Exposure::Kind::Owner, "it is owned by another user", ""};
  if (auto writer = acl_writer(fd, st.st_uid)) {
    return Exposure{Exposure::Kind::Acl, "its access control list lets " + writer->first + " write to it",
                    "setfacl -x " + writer->second + " " + quoted(path)};
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return Exposure{Exposure::Kind::Mode, "other users may write to it", "chmod go-w " + quoted(path)};
  return std::nullopt;
}

}  // namespace

void create_folders(const fs::path& path) {
  const std::string shown = quoted(path);
  fs::path partial;
  for (const fs::path& part : path) {
    partial /= part;
    if (part.empty() || part == "." || part == ".." || part == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(partial.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      if (partial != path) error = ENOTDIR;
    }
    throw system_error("Could not create the folder", shown, error);
  }
}

PrivateFile read_private(const fs::path& file, std::size_t limit, Owners owners) {
  PrivateFile out;
  out.status = PrivateFile::Status::Refused;
  const std::string shown = quoted(file);
  const std::string take_over = "check what it holds, then take it over with sudo chown " + user_name(::geteuid()) +
                                " " + shown + ", or remove it";
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) {
    const int error = errno;
    struct stat st {};
    const bool found = ::lstat(file.c_str(), &st) == 0;
    if (error == ENOENT) {
      out.status = PrivateFile::Status::Missing;
    } else if (error == ELOOP && found && S_ISLNK(st.st_mode)) {
      out.reason = "it is a symbolic link";
      out.remedy = "replace the link with a file of your own";
    } else if (found && st.st_uid != ::geteuid() && !(owners == Owners::UserOrRoot && st.st_uid == 0)) {
      out.reason = "it is owned by another user";
      out.remedy = take_over;
    } else {
      out.reason = cannot_read(error);
      if (error == EACCES) out.remedy = "chmod u+r " + shown;
    }
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.reason = cannot_read(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.reason = std::string("it is not a regular file (") + type_name(st.st_mode) + ")";
    out.remedy = "remove it";
    return out;
  }
  try {
    if (std::optional<Exposure> exposed = exposure_of(fd.get(), file, owners)) {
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
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    out.reason = too_large;
    out.remedy = trim;
    return out;
  }
  // The size may change between the check and the reading: never more than the limit and one.
  std::string content;
  char buffer[64 * 1024];
  while (content.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - content.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.reason = cannot_read(errno);
      return out;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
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
  const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    if (error == ELOOP && ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw Error("Could not append to " + shown, {"it is a symbolic link, which is not written through"});
    throw system_error("Could not append to", shown, error);
  }
  if (int error = write_all(fd, text); error != 0) {
    ::close(fd);
    throw system_error("Could not append to", shown, error);
  }
  if (::close(fd) != 0) throw system_error("Could not append to", shown, errno);
}

std::string read_whole(const Folder& dir, const fs::path& name) {
  std::optional<std::string> content = read_if_exists(dir, name);
  if (!content) throw system_error("Could not read", dir.shown(name), ENOENT);
  return std::move(*content);
}

void remove_if_exists(const Folder& dir, const fs::path& name) {
  if (::unlinkat(fd_of(dir), name.c_str(), 0) != 0 && errno != ENOENT)
    throw system_error("Could not remove", dir.shown(name), errno);
}

// ---------------------------------------------------------------------------------------------

struct AtomicWriter::State {
  Fd dir;           // the target's folder, the writer's own: the signal handler may need it
  fs::path target;  // the target's name in `dir`
  fs::path temp;    // the temporary file's name in `dir`, empty once it is gone
  fs::path prefix;  // the path of `dir` relative to the Folder the writer was given
  std::string shown;
  Fd file;        // the temporary file, open for writing until the commit
  int slot = -1;  // its entry in the table of temporary files to remove on a signal

  // Removes the temporary file, when there is one, and gives up its slot.
  void abandon() {
    file = Fd();
    if (!temp.empty()) ::unlinkat(dir.get(), temp.c_str(), 0);
    temp.clear();
    unregister_temporary(slot);
    slot = -1;
  }
};

namespace {

// A descriptor of the folder that holds `name` below `dir`, reached without following a
// link, for a writer to keep: the signal handler may need it after the caller's is gone.
Fd writer_folder(const Folder& dir, const fs::path& name) {
  Beneath walk = walk_beneath(fd_of(dir), name);
  if (walk.error != 0) throw walk_error("Could not create", dir.shown(name), walk);
  if (walk.held) return std::move(walk.held);
  Fd copy(::fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0));
  if (!copy) throw system_error("Could not create", dir.shown(name), errno);
  return copy;
}

}  // namespace

AtomicWriter::AtomicWriter(const Folder& dir, const fs::path& name, Access access) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.shown = dir.shown(name);
  state.dir = writer_folder(dir, name);
  state.target = name.filename();
  state.prefix = name.parent_path();
  const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
  for (int attempt = 0;; ++attempt) {
    fs::path temp = "." + state.target.string() + "." + random_part() + ".tmp";
    // Registered before it exists, so that no moment passes with an unlisted file.
    state.slot = register_temporary(state.dir.get(), temp);
    state.file =
        Fd(::openat(state.dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (state.file) {
      state.temp = std::move(temp);
      return;
    }
    int error = errno;
    unregister_temporary(state.slot);
    state.slot = -1;
    if (error != EEXIST || attempt >= 8) throw system_error("Could not create", state.shown, error);
  }
}

AtomicWriter::~AtomicWriter() { state_->abandon(); }

fs::path AtomicWriter::temporary_path() const { return state_->prefix / state_->temp; }

void AtomicWriter::write(std::string_view chunk) {
  State& state = *state_;
  if (!state.file) throw Error("Could not write " + state.shown, {"the file is already closed"});
  if (int error = write_all(state.file.get(), chunk); error != 0) {
    state.abandon();
    throw system_error("Could not write", state.shown, error);
  }
}

void AtomicWriter::commit() {
  State& state = *state_;
  if (!state.file) throw Error("Could not write " + state.shown, {"the file is already closed"});
  if (::fsync(state.file.get()) != 0) {
    int error = errno;
    state.abandon();
    throw system_error("Could not write", state.shown, error);
  }
  int closed = ::close(state.file.release());
  int error = errno;
  if (closed != 0) {
    state.abandon();
    throw system_error("Could not write", state.shown, error);
  }
  if (::renameat(state.dir.get(), state.temp.c_str(), state.dir.get(), state.target.c_str()) != 0) {
    error = errno;
    state.abandon();
    throw system_error("Could not replace", state.shown, error);
  }
  state.temp.clear();
  unregister_temporary(state.slot);
  state.slot = -1;
  // The rename is done either way; a folder that cannot be synced (some file systems refuse)
  // only loses the guarantee that the new name survives a power cut.
  ::fsync(state.dir.get());
}

// ---------------------------------------------------------------------------------------------

struct InputFile::Source : std::streambuf {
  Source(int descriptor, std::string name) : fd(descriptor), shown(std::move(name)) {}

  Fd fd;
  std::string shown;
  int error = 0;  // errno of the read that failed, 0 when none did
  char data[64 * 1024];

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error != 0) return traits_type::eof();
    for (;;) {
      ssize_t n = ::read(fd.get(), data, sizeof data);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        return traits_type::eof();
      }
      if (n == 0) return traits_type::eof();
      setg(data, data, data + n);
      return traits_type::to_int_type(*gptr());
    }
  }
};

std::unique_ptr<InputFile> InputFile::open_if_exists(const Folder& dir, const fs::path& name) {
  std::string shown = dir.shown(name);
  int fd = open_below_for_reading(fd_of(dir), name, shown);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(std::make_unique<Source>(fd, std::move(shown))));
}

InputFile::InputFile(std::unique_ptr<Source> source) : source_(std::move(source)), stream_(source_.get()) {}

InputFile::~InputFile() = default;

void InputFile::check() const {
  if (source_->error != 0) throw system_error("Could not read", source_->shown, source_->error);
}

// ---------------------------------------------------------------------------------------------

struct FileLock::Handle {
  Fd fd;
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

FileLock::~FileLock() = default;  // closing the descriptor gives the lock up

std::unique_ptr<FileLock> FileLock::try_take(const Folder& dir, const fs::path& name) {
  const std::string shown = quoted(name);
  Beneath walk = walk_beneath(fd_of(dir), name);
  if (walk.error != 0) throw walk_error("Could not lock", shown, walk);
  Fd fd(::openat(walk.folder(), walk.leaf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                 0600));
  if (!fd) {
    int error = errno;
    if (error == ELOOP && is_link_at(walk.folder(), walk.leaf))
      throw Error("Could not lock " + shown, {link_cause(name)});
    throw system_error("Could not lock", shown, error);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw system_error("Could not lock", shown, errno);
  if (!S_ISREG(st.st_mode)) throw Error("Could not lock " + shown, {"not a regular file"});
  // flock() rather than fcntl(): a record lock belongs to the process, so a second lock of
  // this process would be granted, and closing any descriptor of the file would drop it.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return nullptr;
    throw system_error("Could not lock", shown, errno);
  }
  // The id is written over the old one before the file is cut to it, so that a reader sees a
  // whole id, an old one, or the new one before what remains of a longer old one.
  const std::string id = std::to_string(::getpid()) + "\n";
  if (::pwrite(fd.get(), id.data(), id.size(), 0) == static_cast<ssize_t>(id.size()))
    (void)::ftruncate(fd.get(), static_cast<off_t>(id.size()));
  auto handle = std::make_unique<Handle>();
  handle->fd = std::move(fd);
  return std::unique_ptr<FileLock>(new FileLock(std::move(handle)));
}

std::optional<std::uint64_t> FileLock::holder(const Folder& dir, const fs::path& name) {
  char text[32];
  ssize_t n = -1;
  try {
    Fd fd(open_below_for_reading(fd_of(dir), name, quoted(name)));
    if (!fd) return std::nullopt;
    do {
      n = ::pread(fd.get(), text, sizeof text, 0);
    } while (n < 0 && errno == EINTR);
  } catch (const Error&) {
    return std::nullopt;
  }
  if (n <= 0) return std::nullopt;
  const std::string_view read(text, static_cast<std::size_t>(n));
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
