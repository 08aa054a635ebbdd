#pragma once
// A fresh temporary directory for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>

namespace tidewell::testing {

// The whole content of `path`, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` below the directory (creating parents) and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;
  // Returns the whole content of `relative` below the directory.
  std::string read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tidewell::testing
