#pragma once
// The one seam between the program and the files it keeps. Reading tells "not found" from
// every other failure; writing goes through one atomic writer: a new temporary file with an
// unpredictable name beside the target, synced, renamed over the target, the folder synced.
// A reader never sees a half-written file, and a temporary file is never taken for a real
// one: its name starts with "." and ends with ".tmp".
//
// A file is named by a folder and a name below it (`dir`, `name`): the file is `dir`/`name`,
// and every message names it by `name` alone, quoted. Callers in the working directory pass
// the working directory as `dir`, so that messages name files relative to it.


#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell::files {

// An open folder. Files below it are reached relative to its descriptor (openat, mkdirat,
// renameat), so the folder is resolved once, when it is opened, however its path changes later.
class Folder {
 public:
  // Opens the folder `path` (the current directory when empty). Throws Error "Could not open
  // the folder <path>" with the system's reason.
  static Folder open(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The folder `name` below this one, created (mode 0777 less the umask) when missing, and
  // opened. Throws Error "Could not create the folder <name>" with the system's reason.
  Folder subfolder(const std::filesystem::path& name) const;
  // Same, without keeping it open.
  void create_subfolder(const std::filesystem::path& name) const;

  enum class EntryType { Regular, Folder, Other };
  struct Entry {
    std::string name;
    EntryType type;  // of the entry itself: a symlink is Other
  };
  // The entries of the folder in listing order, without "." and "..". Throws Error "Could not
  // list <shown>" when it cannot be listed, or "Could not read the type of <path>".
  std::vector<Entry> entries(const std::string& shown) const;

  int fd() const { return fd_; }
  // The path it was opened by, for messages.
  const std::filesystem::path& path() const { return path_; }

 private:
  Folder(int fd, std::filesystem::path path);

  int fd_ = -1;
  std::filesystem::path path_;
};

// `path` in double quotes, backslashes and double quotes escaped by a backslash.
std::string quoted(const std::filesystem::path& path);

// Who may read and write a file the writer creates.
enum class Access {
  Shared,     // mode 0666 less the umask
  OwnerOnly,  // mode 0600: credentials
};

// True for the names of the writer's temporary files (a leading "." and the suffix ".tmp").
// Folder scans pass over them.
bool is_temporary_name(std::string_view name);

// Returns the whole content of `dir`/`name`, or nothing when no such file exists. Throws
// Error "Could not read <name>" with the system's reason for every other failure, a folder
// ("Is a directory") or another file that is not a regular file included.
std::optional<std::string> read_if_exists(const std::filesystem::path& dir, const std::filesystem::path& name);
std::optional<std::string> read_if_exists(const Folder& dir, const std::filesystem::path& name);
std::optional<std::string> read_if_exists(const std::filesystem::path& file);

// Who owns a file and who may write to it.
struct Ownership {
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;  // the permission bits
};

// As read_if_exists(file), with the ownership of the file read: both come from one open file,
// so a check of the ownership applies to exactly the content returned.
std::optional<std::pair<std::string, Ownership>> read_owned_if_exists(const std::filesystem::path& file);

// Appends `text` to `file`, creating it (mode 0666 less the umask) when it does not exist.
// Throws Error "Could not append to <file>" with the system's reason; part of `text` may then
// have been written.
void append(const std::filesystem::path& file, std::string_view text);

// Returns the whole content of `dir`/`name`. Throws as read_if_exists(), and also when the
// file does not exist.
std::string read_whole(const std::filesystem::path& dir, const std::filesystem::path& name);
std::string read_whole(const Folder& dir, const std::filesystem::path& name);
std::string read_whole(const std::filesystem::path& file);

// Removes the file `dir`/`name`; nothing when it does not exist. Throws Error "Could not
// remove <name>" with the system's reason for every other failure.
void remove_if_exists(const Folder& dir, const std::filesystem::path& name);

// Replaces `dir`/`name` by `content` through AtomicWriter. Throws as AtomicWriter does;
// the file then keeps its old content.
void replace_whole(const std::filesystem::path& dir, const std::filesystem::path& name, std::string_view content,
                   Access access = Access::Shared);
void replace_whole(const Folder& dir, const std::filesystem::path& name, std::string_view content,
                   Access access = Access::Shared);
void replace_whole(const std::filesystem::path& file, std::string_view content, Access access = Access::Shared);

// A file written in chunks and put in place as a whole. The constructor creates the temporary
// file (O_EXCL and O_NOFOLLOW, so a planted file or symlink is never written through; its
// final mode set at creation); write() appends; commit() syncs it, renames it over the target
// and syncs the folder. Without a commit the destructor removes the temporary file, and so
// does a SIGINT, SIGTERM, SIGHUP or SIGQUIT that ends the process while it exists. A file
// left by SIGKILL is a temporary name that no reader takes.
// Single-threaded: one writer is used by one thread; several writers may exist at once.
class AtomicWriter {
 public:
  // Throws Error "Could not create <name>" with the system's reason.
  AtomicWriter(const std::filesystem::path& dir, const std::filesystem::path& name, Access access);
  // Same, `name` relative to the open folder `dir` (which need not outlive the writer).
  AtomicWriter(const Folder& dir, const std::filesystem::path& name, Access access);
  ~AtomicWriter();
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;

  // Appends `chunk`. Throws Error "Could not write <name>"; the writer is then spent and its
  // temporary file removed.
  void write(std::string_view chunk);

  // Puts the file in place. Throws Error "Could not write <name>" or "Could not replace
  // <name>" (the target a folder, say); the target then keeps its old content and the
  // temporary file is removed. Nothing may be written after it.
  void commit();

  // The temporary file's path (relative to the folder the writer was given), for tests.
  const std::filesystem::path& temporary_path() const { return temp_; }

 private:
  AtomicWriter(int dirfd, const std::filesystem::path& target, std::string shown, Access access);
  void abandon();

  int dirfd_ = -100;  // AT_FDCWD, or the writer's own copy of the folder's descriptor
  std::filesystem::path dir_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::string shown_;
  int fd_ = -1;
  int slot_ = -1;
};

// A file read as a stream, for documents too large to hold as text. The stream reports a
// read failure as an end of input; check() tells the two apart afterwards.
class InputFile {
 public:
  // Opens `dir`/`name`; nothing when it does not exist. Throws as read_if_exists().
  static std::unique_ptr<InputFile> open_if_exists(const std::filesystem::path& dir,
                                                   const std::filesystem::path& name);
  static std::unique_ptr<InputFile> open_if_exists(const Folder& dir, const std::filesystem::path& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::istream& stream() { return stream_; }
  // Throws Error "Could not read <name>" with the system's reason when a read failed.
  void check() const;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd) : fd_(fd) {}
    int error = 0;  // errno of the read that failed, 0 when none did

   protected:
    int_type underflow() override;

   private:
    int fd_;
    char data_[64 * 1024];
  };

  InputFile(int fd, std::string shown);

  int fd_;
  std::string shown_;
  Buffer buffer_;
  std::istream stream_;
};

}  // namespace tidewell::files
