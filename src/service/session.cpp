#include "church.hpp"

#include "log_targets.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace tidewell::church {
namespace {

constexpr const char* kTokenFile = "bearer.token";
constexpr const char* kCookieFile = "cookies.json";

// The token saved by the last sign-in. A damaged file (unreadable, a folder, empty, cut
// short, not decodable) must not lock the user out: it is reported and treated as no token,
// so that the next download signs in again and replaces it.
std::optional<bearer::BearerToken> read_saved_token(const std::filesystem::path& working) {
  auto ignore = [](const std::string& reason) {
    log::church().warn("Ignoring the saved bearer token {}: {}; the next download signs in again",
                       files::quoted(kTokenFile), reason);
    return std::nullopt;
  };
  std::optional<std::string> text;
  try {
    text = files::read_if_exists(working, kTokenFile);
  } catch (const Error& e) {
    return ignore(e.one_line());
  }
  if (!text) {
    log::church().info("No bearer token saved");
    return std::nullopt;
  }
  if (text->empty()) return ignore("the file is empty");
  if (!text::is_valid_utf8(*text)) return ignore("the file is not UTF-8 text");
  try {
    return bearer::BearerToken::from_base64(std::move(*text));
  } catch (const Error& e) {
    return ignore(e.one_line());
  }
}

}  // namespace

ChurchClient ChurchClient::create(env::Env env, const clock::Clock& clock) {
  return create(std::move(env), origins::Origins::from_environment(), clock);
}

ChurchClient ChurchClient::create(env::Env env, origins::Origins origins, const clock::Clock& clock) {
  const std::filesystem::path working(env.working_path);
  std::optional<bearer::BearerToken> token = read_saved_token(working);

  const std::string cookie_hint = "Could not load the cookies from " + files::quoted(kCookieFile) +
                                  "; removing the file makes the next download sign in again";
  std::optional<std::string> cookie_text;
  try {
    cookie_text = files::read_if_exists(working, kCookieFile);
  } catch (const Error& e) {
    throw Error::wrap(cookie_hint, e);
  }
  if (!cookie_text) {
    log::church().info("No cookies saved");
    files::replace_whole(working, kCookieFile, "", files::Access::OwnerOnly);
    cookie_text.emplace();
  }
  auto jar = std::make_unique<cookie_jar::CookieJar>(clock);
  try {
    jar->load_text(*cookie_text, files::quoted(kCookieFile));
  } catch (const Error& e) {
    throw Error::wrap(cookie_hint, e);
  }

  std::unique_ptr<http::Client> http;
  try {
    http = std::make_unique<http::Client>(*jar, log::church());
  } catch (const Error& e) {
    throw Error::wrap("Couldn't build the HTTP client", e);
  }

  auto config = velloc::config::Config::potential_load(env);
  return ChurchClient{std::move(env), std::move(token), std::move(config), std::move(origins),
                      std::move(jar),  std::move(http),  &clock};
}

std::filesystem::path ChurchClient::token_path() const {
  return std::filesystem::path(env.working_path) / kTokenFile;
}

std::filesystem::path ChurchClient::cookies_path() const {
  return std::filesystem::path(env.working_path) / kCookieFile;
}

void ChurchClient::write_token_file(const std::string& token) const {
  files::replace_whole(env.working_path, kTokenFile, token, files::Access::OwnerOnly);
}

void ChurchClient::save_cookies() const {
  files::replace_whole(env.working_path, kCookieFile, cookie_jar->to_text(), files::Access::OwnerOnly);
}

}  // namespace tidewell::church
