#include "service/session.hpp"

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"
#include "lib/text.hpp"

namespace tidewell::service {
namespace {

const std::string kTokenFile(workspace::kBearerToken);
const std::string kOriginFile(workspace::kBearerOrigin);
const std::string kCookieFile(workspace::kCookies);

// The token saved by the last sign-in through `service_origin`. A damaged file (unreadable, a
// folder, empty, cut short, not decodable) must not lock the user out: it is reported and
// treated as no token, so that the next download signs in again and replaces it. A token
// issued through another service origin, or with no origin recorded, is set aside the same
// way: sent to today's origin it would hand one service another's credentials.
std::optional<bearer::BearerToken> read_saved_token(const workspace::Workspace& work,
                                                    const std::string& service_origin) {
  auto ignore = [](const std::string& reason) {
    log::church().warn("Ignoring the saved bearer token {}: {}; the next download signs in again",
                       files::quoted(kTokenFile), reason);
    return std::nullopt;
  };
  std::optional<std::string> text;
  try {
    text = files::read_if_exists(work.root(), kTokenFile);
  } catch (const Error& e) {
    return ignore(e.one_line());
  }
  if (!text) {
    log::church().info("No bearer token saved");
    return std::nullopt;
  }
  if (text->empty()) return ignore("the file is empty");
  if (!text::is_valid_utf8(*text)) return ignore("the file is not UTF-8 text");
  std::optional<bearer::BearerToken> token;
  try {
    token = bearer::BearerToken::from_base64(std::move(*text));
  } catch (const Error& e) {
    return ignore(e.one_line());
  }
  std::optional<std::string> origin;
  try {
    origin = files::read_if_exists(work.root(), kOriginFile);
  } catch (const Error& e) {
    return ignore(e.one_line());
  }
  if (!origin) return ignore("no service origin is recorded for it in " + files::quoted(kOriginFile));
  if (*origin != service_origin)
    return ignore("it was issued through " + text::escape_controls(*origin) + ", not SERVICE_ORIGIN " +
                  service_origin);
  return token;
}

// The certificate settings, handed to the transport, which knows where they lead.
http::Trust trust_of(const settings::Certificates& certificates) {
  return http::Trust{certificates.curl_ca_bundle, certificates.ssl_cert_file, certificates.ssl_cert_dir};
}

}  // namespace

Session::Session(Account account, origins::Origins origins, const workspace::Workspace& work,
                 const clock::Clock& clock)
    : account_(std::move(account)), origins_(std::move(origins)), work_(&work), clock_(&clock) {}

std::unique_ptr<Session> Session::open(Account account, const Connection& connection,
                                       const workspace::Workspace& work, const clock::Clock& clock) {
  std::unique_ptr<Session> session(new Session(std::move(account), connection.origins, work, clock));
  session->token_ = read_saved_token(work, session->origins_.service);

  const std::string cookie_hint = "Could not load the cookies from " + files::quoted(kCookieFile) +
                                  "; removing the file makes the next download sign in again";
  std::optional<std::string> cookie_text;
  try {
    cookie_text = files::read_if_exists(work.root(), kCookieFile);
  } catch (const Error& e) {
    throw Error::wrap(cookie_hint, e);
  }
  if (!cookie_text) {
    log::church().info("No cookies saved");
    files::replace_whole(work.root(), kCookieFile, "", files::Access::OwnerOnly);
    cookie_text.emplace();
  }
  session->jar_ = std::make_unique<cookie_jar::CookieJar>(clock);
  try {
    session->jar_->load_text(*cookie_text, files::quoted(kCookieFile));
  } catch (const Error& e) {
    throw Error::wrap(cookie_hint, e);
  }

  try {
    session->http_ = connection.transport
                         ? std::make_unique<http::Client>(connection.transport(), *session->jar_, log::church(),
                                                          connection.stop)
                         : std::make_unique<http::Client>(*session->jar_, log::church(),
                                                          trust_of(connection.certificates), connection.stop);
  } catch (const Error& e) {
    throw Error::wrap("Couldn't build the HTTP client", e);
  }
  if (connection.time_limit) session->http_->set_time_limit_for_testing(*connection.time_limit);
  return session;
}

bool Session::signed_in_within(std::chrono::seconds span) const {
  if (!signed_in_at_) return false;
  const clock::Instant now = clock_->now();
  return now >= *signed_in_at_ && now - *signed_in_at_ < span;
}

const bearer::BearerToken& Session::token() {
  if (!token_) login();
  return *token_;
}

void Session::write_token_file(const std::string& token) const {
  files::remove_if_exists(work_->root(), kOriginFile);
  files::replace_whole(work_->root(), kTokenFile, token, files::Access::OwnerOnly);
  files::replace_whole(work_->root(), kOriginFile, origins_.service, files::Access::OwnerOnly);
}

void Session::save_cookies() const {
  files::replace_whole(work_->root(), kCookieFile, jar_->to_text(), files::Access::OwnerOnly);
}

}  // namespace tidewell::service
