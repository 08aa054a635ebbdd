#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/error.hpp"

namespace tidewell::files {

std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Failed to open " + quoted(path), {std::strerror(errno)});
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw Error("Failed to read " + quoted(path), {std::strerror(errno)});
  return content.str();
}

void replace_whole(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temp = path;
  temp += fmt::format(".tmp-{}", getpid());
  auto fail = [&](const char* what) {
    std::string cause = std::strerror(errno);
    ::unlink(temp.c_str());
    return Error(std::string(what) + " " + quoted(path), {cause});
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw fail("Failed to create");
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error error = fail("Failed to write");
      ::close(fd);
      throw error;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    Error error = fail("Failed to write");
    ::close(fd);
    throw error;
  }
  if (::close(fd) != 0) throw fail("Failed to write");
  if (::rename(temp.c_str(), path.c_str()) != 0) throw fail("Failed to replace");
}

}  // namespace tidewell::files
