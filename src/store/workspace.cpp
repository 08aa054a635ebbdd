#include "store/workspace.hpp"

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
  if (std::optional<std::string> reason = refusal(root))
    throw Error("Could not use the working directory " + files::quoted(path), {*reason});
  return Workspace(std::move(root));
}

files::Folder Workspace::people_lists() const { return root_.subfolder(std::string(kPeopleLists)); }

void Workspace::create_reports() const { root_.create_subfolder(std::string(kReports)); }

std::filesystem::path Workspace::report_file(const std::string& date) {
  return std::filesystem::path(std::string(kReports)) / (date + ".json");
}

std::filesystem::path Workspace::people_list_file(const std::string& name) {
  return std::filesystem::path(std::string(kPeopleLists)) / name;
}

}  // namespace tidewell::workspace
