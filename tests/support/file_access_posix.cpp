#include "file_access.hpp"

#include <iomanip>
#include <system_error>

namespace tidewell::testing {

namespace fs = std::filesystem;

::testing::AssertionResult owner_only(const fs::path& path) {
  std::error_code error;
  const fs::perms mode = fs::symlink_status(path, error).permissions() & fs::perms::mask;
  if (error) return ::testing::AssertionFailure() << path << ": " << error.message();
  if (mode == (fs::perms::owner_read | fs::perms::owner_write)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " has mode " << std::oct << std::setw(4) << std::setfill('0')
                                       << static_cast<unsigned>(mode) << ", not 0600";
}

void open_to_others(const fs::path& path, Others others) {
  fs::perms added = fs::perms::group_read | fs::perms::others_read;
  if (others == Others::MayWrite) added |= fs::perms::group_write | fs::perms::others_write;
  std::error_code error;
  fs::permissions(path, added, fs::perm_options::add, error);
  if (error) ADD_FAILURE() << "could not open " << path << " to others: " << error.message();
}

}  // namespace tidewell::testing
