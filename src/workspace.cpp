#include "workspace.hpp"

namespace tidewell::workspace {

Workspace Workspace::open(const std::filesystem::path& path) { return Workspace(files::Folder::open(path)); }

files::Folder Workspace::people_lists() const { return root_.subfolder(std::string(kPeopleLists)); }

void Workspace::create_reports() const { root_.create_subfolder(std::string(kReports)); }

std::filesystem::path Workspace::report_file(const std::string& date) {
  return std::filesystem::path(std::string(kReports)) / (date + ".json");
}

std::filesystem::path Workspace::people_list_file(const std::string& name) {
  return std::filesystem::path(std::string(kPeopleLists)) / name;
}

}  // namespace tidewell::workspace
