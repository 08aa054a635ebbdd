/*
 * Opens the working directory, vets it and hands out what lies below it. A Workspace is built only
 * after refusal() finds no exposure, and its members then work through the one open handle. The
 * two static name builders touch no disk.
 */
#include "store/workspace.hpp"

#include <fmt/format.h>

#include <system_error>

#include "lib/error.hpp"

namespace tidewell::workspace {

std::optional<std::string> Workspace::refusal(const files::Folder& folder) {
  std::optional<files::Exposure> exposed = folder.exposure(files::Owners::User);
  if (!exposed) return std::nullopt;
  // Whoever can change the folder can plant a people list, or put a link where a report or
  // the cookies will be written.
  const std::string fix = exposed->kind == files::Exposure::Kind::Owner
                              ? "use a folder of your own as the working directory"
                              : exposed->command;
  return exposed->reason + " (fix: " + fix + ")";
}

Workspace Workspace::open(const std::filesystem::path& path) {
  files::Folder root = files::Folder::open(path);
  // Judges the handle already open, so the folder checked is the very one kept.
  if (std::optional<std::string> reason = refusal(root))
    throw Error("Could not use the working directory " + files::quoted(path), {*reason});
  return Workspace(std::move(root));
}

std::unique_ptr<files::FileLock> Workspace::lock(const clock::Clock& clock, std::chrono::milliseconds patience) const {
  const std::filesystem::path name{std::string(kRunLock)};
  // Deadline and pauses share `clock`, so a FixedClock gets through the wait without real time
  // passing.
  const clock::Instant give_up = clock.now() + patience;
  for (;;) {
    if (std::unique_ptr<files::FileLock> held = files::FileLock::try_take(root_, name)) return held;
    // Looked at only after a failed try, so zero patience still tries once; 250 ms gives tries at
    // about 0, 100, 200 and 300 ms.
    if (clock.now() >= give_up) break;
    clock.sleep_for(std::chrono::milliseconds(100));
  }
  const std::optional<std::uint64_t> holder = files::FileLock::holder(root_, name);
  const std::string which = holder ? fmt::format(" (process {})", *holder) : "";
  // The cast drops fractions: a patience of 1500 ms is reported as 1 s.
  throw Error("Another tidewell run" + which + " is working in the folder " + files::quoted(root_.absolute_path()),
              {fmt::format("it still held {} after {} s; run tidewell again when it has ended", files::quoted(name),
                           std::chrono::duration_cast<std::chrono::seconds>(patience).count())});
}

files::Folder Workspace::people_lists() const { return root_.subfolder(std::string(kPeopleLists)); }

void Workspace::create_reports() const { root_.create_subfolder(std::string(kReports)); }

std::filesystem::path Workspace::report_file(const std::string& date) {
  return std::filesystem::path(std::string(kReports)) / (date + ".json");
}

std::filesystem::path Workspace::people_list_file(const std::string& name) {
  // `name` must be relative, because an absolute right-hand side of `/` replaces the folder.
  return std::filesystem::path(std::string(kPeopleLists)) / name;
}

}  // namespace tidewell::workspace
