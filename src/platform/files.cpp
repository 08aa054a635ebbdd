#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/error.hpp"
#include "platform/signals.hpp"

namespace tidewell::files {
namespace fs = std::filesystem;
static_assert(AT_FDCWD == -100, "AtomicWriter::dirfd_'s initial value");
namespace {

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

// Opens `path` for reading; -1 when it does not exist. Throws for every other failure, and
// for anything that is not a regular file (O_NONBLOCK keeps a planted FIFO from blocking).
int open_for_reading(int dirfd, const fs::path& path, const std::string& shown) {
  int fd = ::openat(dirfd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return -1;
    throw system_error("Could not read", shown, error);
  }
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
  return fd;
}

void sync_folder(int dirfd, const fs::path& dir) {
  // The rename is done either way; a folder that cannot be synced (some file systems refuse)
  // only loses the guarantee that the new name survives a power cut.
  int fd = ::openat(dirfd, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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

}  // namespace

std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool is_temporary_name(std::string_view name) {
  return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

// ---------------------------------------------------------------------------------------------

Folder::Folder(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder Folder::open(const fs::path& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw system_error("Could not open the folder", quoted(path), errno);
  return Folder(fd, path);
}

Folder Folder::subfolder(const fs::path& name) const {
  if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST)
    throw system_error("Could not create the folder", quoted(name), errno);
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw system_error("Could not create the folder", quoted(name), errno);
  return Folder(fd, path_ / name);
}

void Folder::create_subfolder(const fs::path& name) const { (void)subfolder(name); }

std::vector<Folder::Entry> Folder::entries(const std::string& shown) const {
  // fdopendir takes ownership of its descriptor, so it gets a copy of ours.
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
      if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        throw Error("Could not read the type of " + quoted(path_ / name), {std::strerror(error)});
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

namespace {

std::optional<std::string> read_at(int dirfd, const fs::path& path, const std::string& shown) {
  int fd = open_for_reading(dirfd, path, shown);
  if (fd < 0) return std::nullopt;
  return read_and_close(fd, shown);
}

std::string read_whole_at(int dirfd, const fs::path& path, const std::string& shown) {
  std::optional<std::string> content = read_at(dirfd, path, shown);
  if (!content) throw system_error("Could not read", shown, ENOENT);
  return std::move(*content);
}

}  // namespace

std::optional<std::string> read_if_exists(const fs::path& dir, const fs::path& name) {
  return read_at(AT_FDCWD, dir / name, quoted(name));
}

std::optional<std::string> read_if_exists(const Folder& dir, const fs::path& name) {
  return read_at(dir.fd(), name, quoted(name));
}

std::optional<std::string> read_if_exists(const fs::path& file) { return read_if_exists(fs::path(), file); }

std::optional<std::pair<std::string, Ownership>> read_owned_if_exists(const fs::path& file) {
  const std::string shown = quoted(file);
  int fd = open_for_reading(AT_FDCWD, file, shown);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    throw system_error("Could not read", shown, error);
  }
  Ownership owner{st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
  return std::pair{read_and_close(fd, shown), owner};
}

void append(const fs::path& file, std::string_view text) {
  const std::string shown = quoted(file);
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw system_error("Could not append to", shown, errno);
  if (int error = write_all(fd, text); error != 0) {
    ::close(fd);
    throw system_error("Could not append to", shown, error);
  }
  if (::close(fd) != 0) throw system_error("Could not append to", shown, errno);
}

std::string read_whole(const fs::path& dir, const fs::path& name) {
  return read_whole_at(AT_FDCWD, dir / name, quoted(name));
}

std::string read_whole(const Folder& dir, const fs::path& name) { return read_whole_at(dir.fd(), name, quoted(name)); }

std::string read_whole(const fs::path& file) { return read_whole(fs::path(), file); }

void remove_if_exists(const Folder& dir, const fs::path& name) {
  if (::unlinkat(dir.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
    throw system_error("Could not remove", quoted(name), errno);
}

void replace_whole(const fs::path& dir, const fs::path& name, std::string_view content, Access access) {
  AtomicWriter writer(dir, name, access);
  writer.write(content);
  writer.commit();
}

void replace_whole(const Folder& dir, const fs::path& name, std::string_view content, Access access) {
  AtomicWriter writer(dir, name, access);
  writer.write(content);
  writer.commit();
}

void replace_whole(const fs::path& file, std::string_view content, Access access) {
  replace_whole(fs::path(), file, content, access);
}

// ---------------------------------------------------------------------------------------------

AtomicWriter::AtomicWriter(const fs::path& dir, const fs::path& name, Access access)
    : AtomicWriter(AT_FDCWD, dir / name, quoted(name), access) {}

AtomicWriter::AtomicWriter(const Folder& dir, const fs::path& name, Access access)
    : AtomicWriter(dir.fd(), name, quoted(name), access) {}

AtomicWriter::AtomicWriter(int dirfd, const fs::path& target, std::string shown, Access access)
    : dir_(target.parent_path()), target_(target), shown_(std::move(shown)) {
  // The writer keeps its own descriptor of the folder: the signal handler may need it after
  // the caller's handle is gone.
  if (dirfd != AT_FDCWD) {
    dirfd_ = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dirfd_ < 0) throw system_error("Could not create", shown_, errno);
  }
  const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
  for (int attempt = 0;; ++attempt) {
    fs::path temp = dir_ / ("." + target_.filename().string() + "." + random_part() + ".tmp");
    // Registered before it exists, so that no moment passes with an unlisted file.
    slot_ = register_temporary(dirfd_, temp);
    fd_ = ::openat(dirfd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      temp_ = std::move(temp);
      return;
    }
    int error = errno;
    unregister_temporary(slot_);
    slot_ = -1;
    if (error != EEXIST || attempt >= 8) {
      if (dirfd_ != AT_FDCWD) ::close(dirfd_);
      throw system_error("Could not create", shown_, error);
    }
  }
}

AtomicWriter::~AtomicWriter() {
  abandon();
  if (dirfd_ != AT_FDCWD) ::close(dirfd_);
}

void AtomicWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(dirfd_, temp_.c_str(), 0);
  temp_.clear();
  unregister_temporary(slot_);
  slot_ = -1;
}

void AtomicWriter::write(std::string_view chunk) {
  if (fd_ < 0) throw Error("Could not write " + shown_, {"the file is already closed"});
  if (int error = write_all(fd_, chunk); error != 0) {
    abandon();
    throw system_error("Could not write", shown_, error);
  }
}

void AtomicWriter::commit() {
  if (fd_ < 0) throw Error("Could not write " + shown_, {"the file is already closed"});
  if (::fsync(fd_) != 0) {
    int error = errno;
    abandon();
    throw system_error("Could not write", shown_, error);
  }
  int closed = ::close(fd_);
  int error = errno;
  fd_ = -1;
  if (closed != 0) {
    abandon();
    throw system_error("Could not write", shown_, error);
  }
  if (::renameat(dirfd_, temp_.c_str(), dirfd_, target_.c_str()) != 0) {
    error = errno;
    abandon();
    throw system_error("Could not replace", shown_, error);
  }
  temp_.clear();
  unregister_temporary(slot_);
  slot_ = -1;
  sync_folder(dirfd_, dir_);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<InputFile> InputFile::open_if_exists(const fs::path& dir, const fs::path& name) {
  std::string shown = quoted(name);
  int fd = open_for_reading(AT_FDCWD, dir / name, shown);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(fd, std::move(shown)));
}

std::unique_ptr<InputFile> InputFile::open_if_exists(const Folder& dir, const fs::path& name) {
  std::string shown = quoted(name);
  int fd = open_for_reading(dir.fd(), name, shown);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(fd, std::move(shown)));
}

InputFile::InputFile(int fd, std::string shown)
    : fd_(fd), shown_(std::move(shown)), buffer_(fd), stream_(&buffer_) {}

InputFile::~InputFile() { ::close(fd_); }

void InputFile::check() const {
  if (buffer_.error != 0) throw system_error("Could not read", shown_, buffer_.error);
}

InputFile::Buffer::int_type InputFile::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error != 0) return traits_type::eof();
  for (;;) {
    ssize_t n = ::read(fd_, data_, sizeof data_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return traits_type::eof();
    }
    if (n == 0) return traits_type::eof();
    setg(data_, data_, data_ + n);
    return traits_type::to_int_type(*gptr());
  }
}

}  // namespace tidewell::files
