// Env::load_contacts and Env::save_contacts: the contact-time file "contact_times.csv" in the
// working directory, one "id,minutes" line per person.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "env.hpp"
#include "platform/error.hpp"

namespace tidewell::env {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFileName = "contact_times.csv";

fs::path contacts_path(const Env& env) { return fs::path(env.working_path) / kFileName; }

std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (next < lo || next > hi) : (next < 0x80 || next > 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Reads "id,minutes[,ignored]" into `contacts`; a line that does not read changes nothing.
void read_line(std::string_view line, ContactTimes& contacts) {
  auto comma = line.find(',');
  if (comma == std::string_view::npos) return;
  std::string_view id = line.substr(0, comma);
  std::string_view number = line.substr(comma + 1);
  number = number.substr(0, number.find(','));
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  std::uint64_t minutes = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), minutes);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return;
  contacts[std::string(id)] = minutes;
}

}  // namespace

ContactTimes Env::load_contacts() const {
  fs::path path = contacts_path(*this);
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec) throw Error("Failed to look for " + quoted(path), {ec.message()});
  if (!exists) return {};

  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Failed to open " + quoted(path), {std::strerror(errno)});
  std::string content;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, in.gcount());
  if (in.bad()) throw Error("Failed to read " + quoted(path), {std::strerror(errno)});
  if (!valid_utf8(content)) {
    throw Error("Failed to read " + quoted(path), {"stream did not contain valid UTF-8"});
  }

  ContactTimes contacts;
  std::string_view rest = content;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(newline + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    read_line(line, contacts);
  }
  return contacts;
}

void Env::save_contacts(const ContactTimes& contacts) const {
  // Sorted by id so that the file does not churn between runs.
  std::vector<std::pair<std::string_view, std::uint64_t>> entries;
  for (const auto& [id, minutes] : contacts) {
    // An id holding a comma or a line break could not be read back as written (and could
    // pose as other lines), so it is left out.
    if (id.find_first_of(",\r\n") != std::string::npos) continue;
    entries.emplace_back(id, minutes);
  }
  std::sort(entries.begin(), entries.end());
  std::string content;
  for (const auto& [id, minutes] : entries) content += fmt::format("{},{}\n", id, minutes);

  // Written beside the file and renamed over it, so a failed save keeps the previous file.
  fs::path path = contacts_path(*this);
  fs::path temp = path;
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

}  // namespace tidewell::env
