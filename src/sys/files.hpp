#pragma once
// The one seam between the program and the files it keeps. Reading tells "not found" from
// every other failure; writing goes through one atomic writer: a new temporary file with an
// unpredictable name beside the target, flushed to the disk, put in the target's place in one
// step, the folder flushed too. A reader never sees a half-written file, and a temporary file
// is never taken for a real one: its name starts with "." and ends with ".tmp".
//
// The files of the working directory are named by an open `Folder` and a name below it
// (`dir`, `name`): the file is `dir`/`name`, and every message names it by its path from the
// working directory, with the working directory's absolute path once (Folder::shown).
//
// Below an open Folder no symbolic link is followed: each folder on the way is opened relative
// to the one before without following a link, and so is the file itself, so a link planted at
// any name below it (a file, "reports", "people_lists") is refused rather than read or written
// through. Names below a Folder are relative, without "..". A file given by its path (not
// below a Folder) is found as the system resolves the path.
//
// On Windows a symbolic link here is any reparse point (a symbolic link or a junction), and a
// file "only the user may read or change" has a DACL granting the user, SYSTEM and
// Administrators alone.
//
// The handles are opaque: the platform's implementation (sys/posix/files.cpp,
// sys/win32/files.cpp) defines them.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::files {

// Whose files and folders are taken as the user's own.
enum class Owners {
  User,        // the user's alone
  UserOrRoot,  // the user's or the system administrator's (root), who may change anything anyway
};

// What lets someone other than the user change a file or folder.
struct Exposure {
  enum class Kind {
    Owner,  // another user owns it
    Mode,   // its permissions let its group or everyone write
    Acl,    // an entry of its access control list lets a named user or group write
  };
  Kind kind;
  // "it is owned by another user", "other users may write to it", or "its access control list
  // lets user bob write to it".
  std::string reason;
  // For Mode and Acl, the system's command that closes the way in, naming the path it was
  // given (`chmod go-w "<path>"`, `setfacl -x u:bob "<path>"`). Empty for Owner: what to do
  // then is the caller's to say.
  std::string command;
};

// An open folder. Files below it are reached relative to it without following a symbolic
// link, so the folder is resolved once, when it is opened, however its path changes later,
// and nothing below it leads elsewhere. A moved-from Folder may only be destroyed or assigned.
class Folder {
 public:
  // The platform's open folder, defined by the implementation file.
  struct Handle;

  // Opens the folder `path` (the current directory when empty), following symbolic links on
  // the way as the system does. Throws Error "Could not open the folder <path>" with the
  // system's reason.
  static Folder open(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The folder `name` below this one, created when missing (only the user may enter, read or
  // change it, as far as the user's defaults for new files allow), and opened. Throws Error
  // "Could not create the folder <name>" with the system's reason, or "Could not use the
  // folder <name>" when it, or a folder on the way, is a symbolic link.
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

  // Why someone other than the user may change this folder, or nothing when no one may: it is
  // owned by the user (or root, as `owners` allows), its permissions let neither its group
  // nor everyone write, and no entry of its access control list lets another named user or
  // any group write. The command names `path()`. Throws Error "Could not read the owner of
  // <path>" when the folder cannot be examined.
  std::optional<Exposure> exposure(Owners owners) const;

  // The path it was opened by, for messages.
  const std::filesystem::path& path() const { return path_; }

  // Its absolute path without "." steps or a final separator, as shown() names the folder
  // that was opened: for a message that must say which folder it means wherever the reader
  // stands. Never throws but std::bad_alloc.
  std::filesystem::path absolute_path() const;

  // `name` below this folder as every message names it: its path from the folder that was
  // opened (the working directory), quoted, then " in the working directory " and that
  // folder's absolute path, quoted: "\"people_lists/x.json\" in the working directory
  // \"/home/elder/referrals\"". Never throws but std::bad_alloc.
  std::string shown(const std::filesystem::path& name) const;

  // The platform's handle, for the implementation's own functions.
  const Handle& handle() const { return *handle_; }

 private:
  Folder(std::unique_ptr<Handle> handle, std::filesystem::path path, std::filesystem::path root,
         std::filesystem::path below);

  std::unique_ptr<Handle> handle_;
  std::filesystem::path path_;
  std::filesystem::path root_;   // the absolute path of the folder that was opened
  std::filesystem::path below_;  // this folder's path from there, empty for that folder itself
};

// `path` in double quotes, backslashes and double quotes escaped by a backslash. On Windows,
// where no file name holds a double quote and the backslash separates folders, the path goes in
// as it is, so that a command naming it (an `icacls` remedy) can be pasted into cmd or
// PowerShell.
std::string quoted(const std::filesystem::path& path);

// The path that `text`, in UTF-8, names: a setting's value, a typed answer. On POSIX its bytes
// as they are; on Windows the UTF-16 they decode to (a byte that is not part of UTF-8 comes out
// as U+FFFD). A text becomes a path only through here: std::filesystem::path's own conversion
// of a std::string takes it in the system's narrow encoding, which is not UTF-8 on Windows.
// Never throws but std::bad_alloc.
std::filesystem::path path_from_utf8(std::string_view text);

// `path` as text in UTF-8, the other way round: on POSIX its bytes; on Windows its UTF-16
// encoded (an unpaired surrogate comes out as U+FFFD). Never throws but std::bad_alloc.
std::string utf8_of(const std::filesystem::path& path);

// Who may read and write a file the writer creates.
enum class Access {
  Shared,     // as the user's defaults for new files have it (others may usually read it)
  OwnerOnly,  // only the user may read or change it: credentials, settings, and what names
              // the mission's people
};

// Creates the folder `path` and each missing folder above it, each one only the user may
// enter, read or change (as far as the user's defaults for new files allow); a folder that
// exists is left as it is. Throws Error "Could not create the folder <path>" with the
// system's reason (a file in the way: "Not a directory" or "File exists").
void create_folders(const std::filesystem::path& path);

// True for the names of the writer's temporary files (a leading "." and the suffix ".tmp").
// Folder scans pass over them.
bool is_temporary_name(std::string_view name);

// Returns the whole content of `dir`/`name`, or nothing when no such file exists (nor a folder
// on its way). Throws Error "Could not read <dir.shown(name)>" with the system's reason for every other
// failure, a folder ("Is a directory") or another file that is not a regular file included,
// and a symbolic link at `name` or on its way.
std::optional<std::string> read_if_exists(const Folder& dir, const std::filesystem::path& name);
// Same for the file `file`, named by its whole path in messages; a symbolic link is followed.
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

// Reads `file` only when it is the user's own: a regular file (not itself a symbolic link,
// and opened so that a FIFO or a device cannot hold the program up), owned by the user (or
// root, as `owners` allows), that no one else may write to (as Folder::exposure() tells for a
// folder), of at most `limit` bytes. Everything is checked on the opened file before a byte
// is read, and at most `limit` + 1 bytes are ever read. Never throws.
PrivateFile read_private(const std::filesystem::path& file, std::size_t limit, Owners owners);

// Appends `text` to `file`, creating it as `access` says when it does not exist. A symbolic
// link at `file` is not followed. Throws Error "Could not append to <file>" with the system's
// reason; part of `text` may then have been written.
void append(const std::filesystem::path& file, std::string_view text, Access access = Access::Shared);

// Returns the whole content of `dir`/`name`. Throws as read_if_exists(), and also when the
// file does not exist.
std::string read_whole(const Folder& dir, const std::filesystem::path& name);

// Removes the file `dir`/`name`; nothing when it does not exist. Throws Error "Could not
// remove <name>" with the system's reason for every other failure.
void remove_if_exists(const Folder& dir, const std::filesystem::path& name);

// Replaces `dir`/`name` by `content` through AtomicWriter. Throws as AtomicWriter does;
// the file then keeps its old content.
void replace_whole(const Folder& dir, const std::filesystem::path& name, std::string_view content,
                   Access access = Access::Shared);

// A file written in chunks and put in place as a whole. The constructor creates the temporary
// file (anew, so a planted file or symlink is never written through; who may read it, as
// `access` says, is set when it is created); write() appends; commit() flushes it to the disk,
// puts it in the target's place and flushes the folder. Without a commit the destructor
// removes the temporary file, and so does a signal that ends the process while it exists (an
// interrupt, a termination, a hang-up or a quit). A file left by a process killed outright is
// a temporary name that no reader takes.
// Single-threaded: one writer is used by one thread; several writers may exist at once.
class AtomicWriter {
 public:
  // A writer of `name` below the open folder `dir` (which need not outlive the writer), the
  // folders on its way opened without following a symbolic link. Throws Error "Could not
  // create <name>" with the system's reason, or naming the link.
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

  // The temporary file's path relative to the folder the writer was given, for tests.
  std::filesystem::path temporary_path() const;

 private:
  struct State;  // the platform's open files, and the names
  std::unique_ptr<State> state_;
};

// A file read as a stream, for documents too large to hold as text. The stream reports a
// read failure as an end of input; check() tells the two apart afterwards.
class InputFile {
 public:
  // Opens `dir`/`name`; nothing when it does not exist. Throws as read_if_exists().
  static std::unique_ptr<InputFile> open_if_exists(const Folder& dir, const std::filesystem::path& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::istream& stream() { return stream_; }
  // Throws Error "Could not read <name>" with the system's reason when a read failed.
  void check() const;

 private:
  struct Source;  // the platform's open file and the stream's buffer over it
  explicit InputFile(std::unique_ptr<Source> source);

  std::unique_ptr<Source> source_;
  std::istream stream_;
};

// A lock that one holder has at a time, taken on the file `dir`/`name`: no two processes, and
// no two FileLocks of one process, hold it at once. The system gives it up when its holder
// ends, however it ends, so a run that was killed leaves no stale lock. While it is held the
// file names the holder's process (its id in decimal and a line end), readable by whoever
// waits for it. The file stays when the lock goes: removed, it could be taken by one run
// while another still holds the removed one. A FileLock is used by one thread at a time.
class FileLock {
 public:
  // Takes the lock without waiting: nothing when another holder has it. Creates the file
  // when missing (only the user may read or change it), following no symbolic link on the
  // way or at `name`, and writes this process's id into it. Throws Error "Could not lock
  // <name>" with the system's reason when the file cannot be created, opened or locked (a
  // folder or another file that is not a regular file at `name`, or a symbolic link,
  // included).
  static std::unique_ptr<FileLock> try_take(const Folder& dir, const std::filesystem::path& name);

  // The process id written into `dir`/`name` by the lock's holder; nothing when the file is
  // missing, cannot be read or holds no id (as for a moment after it is taken). Never
  // throws.
  static std::optional<std::uint64_t> holder(const Folder& dir, const std::filesystem::path& name);

  ~FileLock();  // gives the lock up
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct Handle;  // the platform's open file
  explicit FileLock(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
};

}  // namespace tidewell::files
