#pragma once
// The working directory: the one place that knows it and the name of every file and folder
// the program keeps in it. It is opened once at start-up, must be the user's alone, and
// everything below it is reached relative to that handle without following a symbolic link.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sys/clock.hpp"
#include "sys/files.hpp"

namespace tidewell::workspace {

// The names kept in the working directory.
inline constexpr std::string_view kBearerToken = "bearer.token";
// Which account the token, the cookies, the people lists and the kept progress belong to.
inline constexpr std::string_view kAccount = "account.json";
// What an earlier version kept instead: the service origin alone. Read no more, removed at the
// next sign-in.
inline constexpr std::string_view kBearerOrigin = "bearer.origin";
inline constexpr std::string_view kCookies = "cookies.json";
inline constexpr std::string_view kPeopleLists = "people_lists";
inline constexpr std::string_view kReports = "reports";
inline constexpr std::string_view kContactTimes = "contact_times.csv";
inline constexpr std::string_view kVellocConfig = "velloc_config.json";
// What an interrupted report run had decided, for the next run to go on from.
inline constexpr std::string_view kReportProgress = "report_progress.json";
// Held by the run that works in the folder, so that runs take turns (see Workspace::lock).
inline constexpr std::string_view kRunLock = "tidewell.lock";

// How long a run waits for another that works in the same folder before it gives up.
inline constexpr std::chrono::seconds kRunLockPatience{5};

class Workspace {
 public:
  // Opens the working directory `path` (the current directory when empty; a symbolic link on
  // the path is followed, so a working directory given as a link works) and checks that only
  // the user can change what it holds. Throws Error "Could not open the folder <path>" with
  // the system's reason, or "Could not use the working directory <path>" whose cause is
  // refusal() when it is owned by another user or others may write to it by its mode or ACL.
  static Workspace open(const std::filesystem::path& path);

  // Why no one may keep the working directory `path`, open as `folder`, and what to do: the
  // exposure's reason and its fix, "<reason> (fix: <what to do>)"; nothing when it is the
  // user's alone. Throws as files::Folder::exposure().
  static std::optional<std::string> refusal(const files::Folder& folder);

  // The working directory as it was given, for messages and log lines.
  const std::filesystem::path& path() const { return root_.path(); }

  // The open working directory: files named by the constants above are read and written
  // relative to it through sys/files, and named by those relative names in messages.
  const files::Folder& root() const { return root_; }

  // Takes the run lock of the working directory (kRunLock, a files::FileLock), so that this
  // run alone reads and writes its files until the returned lock goes: a second run would
  // otherwise interleave its sign-in with this one's and leave one account's token beside
  // another's record. While another run holds it, tries again every 100 ms by `clock` for
  // `patience`, then throws Error "Another tidewell run (process <id>) is working in the
  // folder <absolute path>" (without the process when its id cannot be read), with a cause
  // saying to run again when it has ended. Throws Error "Could not lock "tidewell.lock"" with
  // the system's reason when the lock file cannot be used.
  std::unique_ptr<files::FileLock> lock(const clock::Clock& clock,
                                        std::chrono::milliseconds patience = kRunLockPatience) const;

  // The people-list cache folder, created (the user's alone) when missing and opened. Throws Error "Could
  // not create the folder "people_lists"" with the system's reason, or "Could not use the
  // folder "people_lists"" when it is a symbolic link.
  files::Folder people_lists() const;

  // Creates the reports folder (the user's alone) when it is missing. Throws Error "Could not create the
  // folder "reports"" with the system's reason, or "Could not use the folder "reports"" when it
  // is a symbolic link.
  void create_reports() const;

  // The name, relative to the working directory, of the report of `date` ("YYYY-MM-DD"):
  // "reports/<date>.json".
  static std::filesystem::path report_file(const std::string& date);

  // The name, relative to the working directory, of the people-list cache file `name`.
  static std::filesystem::path people_list_file(const std::string& name);

 private:
  explicit Workspace(files::Folder root) : root_(std::move(root)) {}

  files::Folder root_;
};

}  // namespace tidewell::workspace
