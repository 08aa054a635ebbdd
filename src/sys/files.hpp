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
//
// Below an open `Folder` no symbolic link is followed: each folder on the way is opened with
// O_NOFOLLOW | O_DIRECTORY relative to the one before, and the file itself with O_NOFOLLOW,
// so a link planted at any name below it (a file, "reports", "people_lists") is refused
// rather than read or written through. Names below a Folder are relative, without "..".
// A path given as a path (not below a Folder) is resolved as the system resolves it.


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

// Whose files and folders are taken as the user's own.
enum class Owners {
  User,        // the user's alone (the effective user id)
  UserOrRoot,  // the user's or root's: root may change anything anyway
};

// What lets someone other than the user change a file or folder.
struct Exposure {
  enum class Kind {
    Owner,  // another user owns it
    Mode,   // its mode lets its group or everyone write (g+w, o+w)
    Acl,    // an entry of its access control list lets a named user or group write
  };
  Kind kind;
  // "it is owned by another user", "other users may write to it", or "its access control list
  // lets user bob write to it".
  std::string reason;
  // For Mode and Acl, the command that closes the way in, naming the path it was given:
  // `chmod go-w "<path>"`, `setfacl -x u:bob "<path>"`. Empty for Owner: what to do then is the
  // caller's to say.
  std::string command;
};

// Why someone other than the user may change the open file or folder `fd`, or nothing when
// no one may: owned by the user (or root, as `owners` allows), no write bit for its group or
// others, and no entry of its POSIX access ACL (the "system.posix_acl_access" attribute)
// letting another named user or any group write, as the ACL's mask leaves it. `path` is
// only named in the command. Throws Error "Could not read the owner of <path>" when the file
// cannot be examined.
std::optional<Exposure> exposure(int fd, const std::filesystem::path& path, Owners owners);

// An open folder. Files below it are reached relative to its descriptor (openat, mkdirat,
// renameat) without following a symbolic link, so the folder is resolved once, when it is
// opened, however its path changes later, and nothing below it leads elsewhere.
class Folder {
 public:
  // Opens the folder `path` (the current directory when empty), following symbolic links on
  // the way as the system does. Throws Error "Could not open the folder <path>" with the
  // system's reason.
  static Folder open(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The folder `name` below this one, created (mode 0700 less the umask) when missing, and
  // opened. Throws Error "Could not create the folder <name>" with the system's reason, or
  // "Could not use the folder <name>" when it, or a folder on the way, is a symbolic link.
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

  // exposure() of this folder, `path()` in the command.
  std::optional<Exposure> exposure(Owners owners) const;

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
  OwnerOnly,  // mode 0600: credentials, settings, and what names the mission's people
};

// Creates the folder `path` and each missing folder above it, mode 0700 (less the umask); a
// folder that exists is left as it is. Throws Error "Could not create the folder <path>" with
// the system's reason (a file in the way: "Not a directory" or "File exists").
void create_folders(const std::filesystem::path& path);

// True for the names of the writer's temporary files (a leading "." and the suffix ".tmp").
// Folder scans pass over them.
bool is_temporary_name(std::string_view name);

// Returns the whole content of `dir`/`name`, or nothing when no such file exists (nor a folder
// on its way). Throws Error "Could not read <name>" with the system's reason for every other
// failure, a folder ("Is a directory") or another file that is not a regular file included,
// and, below a Folder, a symbolic link at `name` or on its way.
std::optional<std::string> read_if_exists(const std::filesystem::path& dir, const std::filesystem::path& name);
std::optional<std::string> read_if_exists(const Folder& dir, const std::filesystem::path& name);
std::optional<std::string> read_if_exists(const std::filesystem::path& file);

// A file that is read only when it is the user's own (see read_private).
struct PrivateFile {
  enum class Status {
    Missing,  // no such file
    Read,     // `content` holds it
    Refused,  // not read: `reason`, and `remedy` when there is one
  };
  Status status = Status::Missing;
  std::string content;
  // "it is a symbolic link", "it is not a regular file (a FIFO)", an Exposure's reason, "it is
  // larger than 1 MiB", "it cannot be read (Permission denied)".
  std::string reason;
  // What makes it usable, naming `file` quoted: a command such as `chmod go-w "<file>"`, or
  // words ("remove it"). May be empty.
  std::string remedy;
};

// Reads `file` only when it is the user's own: a regular file (opened with O_NOFOLLOW, so the
// file itself is not a symbolic link, and O_NONBLOCK, so a FIFO cannot hold it up), owned by
// the user (or root, as `owners` allows), that no one else may write to (exposure()), of at
// most `limit` bytes. Everything is checked on the opened file before a byte is read, and at
// most `limit` + 1 bytes are ever read. Never throws.
PrivateFile read_private(const std::filesystem::path& file, std::size_t limit, Owners owners);

// Appends `text` to `file`, creating it with the mode `access` gives (less the umask) when it
// does not exist. A symbolic link at `file` is not followed. Throws Error "Could not append to
// <file>" with the system's reason; part of `text` may then have been written.
void append(const std::filesystem::path& file, std::string_view text, Access access = Access::Shared);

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
  // Same, `name` relative to the open folder `dir` (which need not outlive the writer), the
  // folders on its way opened without following a symbolic link ("Could not create <name>"
  // naming the link otherwise).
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
  std::filesystem::path temporary_path() const { return prefix_ / temp_; }

 private:
  // `dirfd`: AT_FDCWD, or a descriptor the writer takes over; `target` relative to it;
  // `prefix`: what temporary_path() puts before the temporary file's path relative to dirfd_.
  AtomicWriter(int dirfd, const std::filesystem::path& target, std::filesystem::path prefix, std::string shown,
               Access access);
  void abandon();

  int dirfd_ = -100;  // AT_FDCWD, or the writer's own descriptor of the target's folder
  std::filesystem::path dir_;  // the target's folder relative to dirfd_ ("" below a Folder)
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::filesystem::path prefix_;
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
