/*
 * Builds a ChurchClient from the files in the working directory and writes its token and cookies
 * back there. create reads the saved token, makes sure a cookie file exists, loads the jar from
 * it, builds the HTTP client on that jar and adds the stored configuration. A missing token is
 * normal, while a token or cookie file that cannot be used ends in an Error. open_owner_only gives
 * the files it opens mode 0600.
 */
#include "church.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace tidewell::church {
namespace {

// The whole content of `path`, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // Only `in` is checked: an empty file puts `content` in a failed state although nothing went
  // wrong, and the result is then an empty string.
  if (in.bad()) return std::nullopt;
  return content.str();
}

Error io_error(const std::string& what, const std::filesystem::path& path, int error) {
  return Error(what + " " + path.string(), {std::strerror(error)});
}

// Opens `path` for writing with mode 0600, creating it when missing; `flags` adds to
// O_WRONLY | O_CREAT. The mode is forced also on a file that existed with wider modes.
int open_owner_only(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) throw io_error("Couldn't create", path, errno);
  if (::fchmod(fd, 0600) != 0) {
    // Saved first because close() may change errno.
    int error = errno;
    ::close(fd);
    throw io_error("Couldn't restrict the modes of", path, error);
  }
  return fd;
}

}  // namespace

ChurchClient ChurchClient::create(env::Env env, const clock::Clock& clock) {
  return create(std::move(env), origins::Origins::from_environment(), clock);
}

// Takes the origins from the caller, where the overload above reads them from the environment.
// `clock` is kept as a pointer, so it must outlive the client.
ChurchClient ChurchClient::create(env::Env env, origins::Origins origins, const clock::Clock& clock) {
  const std::filesystem::path working(env.working_path);
  const std::filesystem::path token_file = working / "bearer.token";
  const std::filesystem::path cookie_file = working / "cookies.json";

  std::optional<bearer::BearerToken> token;
  std::optional<std::string> token_text = read_file(token_file);
  if (!token_text || !text::is_valid_utf8(*token_text)) {
    log::church().info("No bearer token saved");
  } else {
    // Readable text that is not a well-formed token throws out of create; it is not treated as
    // missing.
    token = bearer::BearerToken::from_base64(std::move(*token_text));
  }

  std::error_code ec;
  // A missing file gives false without an error; `ec` is set when the check itself fails, for
  // instance on a directory that may not be searched.
  bool cookies_exist = std::filesystem::exists(cookie_file, ec);
  if (ec) throw Error("Couldn't check whether " + cookie_file.string() + " exists", {ec.message()});
  if (!cookies_exist) {
    log::church().info("No cookies saved");
    // Without O_TRUNC, a file that appeared since the check keeps its content.
    int fd = open_owner_only(cookie_file, 0);
    if (::close(fd) != 0) throw io_error("Couldn't create", cookie_file, errno);
  }

  // Held on the heap so that the jar's address stays the same when the pointer moves into the
  // returned client.
  auto jar = std::make_unique<cookie_jar::CookieJar>(clock);
  try {
    jar->load(cookie_file);
  } catch (const Error& e) {
    throw Error::wrap("Couldn't load the cookies from " + cookie_file.string(), e);
  }

  std::unique_ptr<http::Client> http;
  try {
    http = std::make_unique<http::Client>(*jar, log::church());
  } catch (const Error& e) {
    throw Error::wrap("Couldn't build the HTTP client", e);
  }

  // Must run before `env` is moved into the client on the next line.
  auto config = velloc::config::Config::potential_load(env);
  return ChurchClient{std::move(env), std::move(token), std::move(config), std::move(origins),
                      std::move(jar),  std::move(http),  &clock};
}

std::filesystem::path ChurchClient::token_path() const {
  // create spells this file name itself, so change both together, or a saved token is not found at
  // the next start.
  return std::filesystem::path(env.working_path) / "bearer.token";
}

std::filesystem::path ChurchClient::cookies_path() const {
  return std::filesystem::path(env.working_path) / "cookies.json";
}

void ChurchClient::write_token_file(const std::string& token) const {
  const std::filesystem::path path = token_path();
  int fd = open_owner_only(path, O_TRUNC);
  size_t written = 0;
  // write may take only part of the data, so the loop continues from the bytes already written; a
  // call interrupted by a signal is repeated.
  while (written < token.size()) {
    ssize_t n = ::write(fd, token.data() + written, token.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw io_error("Couldn't write", path, error);
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw io_error("Couldn't write", path, errno);
}

void ChurchClient::save_cookies() const { cookie_jar->save(cookies_path()); }

}  // namespace tidewell::church
