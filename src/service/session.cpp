#include "service/session.hpp"

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"
#include "lib/text.hpp"
#include "service/people_cache.hpp"
#include "store/resume.hpp"

namespace tidewell::service {
namespace {

const std::string kTokenFile(workspace::kBearerToken);
const std::string kLegacyOriginFile(workspace::kBearerOrigin);
const std::string kCookieFile(workspace::kCookies);

// The token saved by the last sign-in of the working directory's account. A damaged file
// (unreadable, a folder, empty, cut short, not decodable) must not lock the user out: it is
// reported and treated as no token, so that the next download signs in again and replaces it.
std::optional<bearer::BearerToken> read_saved_token(const workspace::Workspace& work) {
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
  try {
    return bearer::BearerToken::from_base64(std::move(*text));
  } catch (const Error& e) {
    return ignore(e.one_line());
  }
}

// Whether `name` is there with at least one byte (`nonempty`) or at all; something in its
// place that cannot be read counts as there.
bool holds(const workspace::Workspace& work, std::string_view name, bool nonempty) {
  try {
    std::unique_ptr<files::InputFile> in = files::InputFile::open_if_exists(work.root(), std::string(name));
    if (!in) return false;
    return !nonempty || in->stream().peek() != std::char_traits<char>::eof();
  } catch (const Error&) {
    return true;
  }
}

// Whether the working directory holds anything a session of an account left: a token, the
// record of an earlier version, cookies or kept progress.
bool holds_a_session(const workspace::Workspace& work) {
  return holds(work, workspace::kBearerToken, false) || holds(work, workspace::kBearerOrigin, false) ||
         holds(work, workspace::kCookies, true) || holds(work, workspace::kReportProgress, false);
}

// Whole seconds since 1970 by `clock`; 0 before it.
std::uint64_t seconds_of(const clock::Clock& clock) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Whose the saved session of `work` is. Returns the record the session keeps from now on, and
// whether the token and the cookies on file are `id`'s. When they are not (another account's,
// of no recorded account, or under a damaged record), sets aside what the working directory
// keeps of the other account, as Session::open describes, with one warning.
std::pair<account::Record, bool> claim(const workspace::Workspace& work, const account::Id& id,
                                       const clock::Clock& clock) {
  const account::Reading reading = account::read(work);
  std::string reason;
  switch (reading.status) {
    case account::Reading::Status::Read:
      if (reading.record.id == id) return {reading.record, true};
      reason = "they belong to another account (" + account::differences(reading.record.id, id) + ")";
      break;
    case account::Reading::Status::Missing:
      if (!holds_a_session(work)) return {account::Record{id, 0}, true};
      reason = "no account is recorded for them in " + files::quoted(std::string(workspace::kAccount)) +
               " (they were kept by an earlier version, or a sign-in was cut short)";
      break;
    case account::Reading::Status::Damaged:
      reason = "the account record " + files::quoted(std::string(workspace::kAccount)) + " is damaged (" +
               reading.fault + ")";
      break;
  }
  log::church().warn(
      "Setting aside the saved sign-in, the cached people lists and the kept progress: {}; the next download signs "
      "in again",
      reason);
  const std::uint64_t now = seconds_of(clock);
  resume::clear(work);
  PeopleCache(work).set_aside_from(now);
  return {account::Record{id, now}, false};
}

// The certificate settings, handed to the transport, which knows where they lead.
http::Trust trust_of(const settings::Certificates& certificates) {
  return http::Trust{certificates.curl_ca_bundle, certificates.ssl_cert_file, certificates.ssl_cert_dir};
}

}  // namespace

Session::Session(Account account, origins::Origins origins, const workspace::Workspace& work, const clock::Clock& clock)
    : account_(std::move(account)), origins_(std::move(origins)), work_(&work), clock_(&clock) {}

std::unique_ptr<Session> Session::open(Account account, const Connection& connection, const workspace::Workspace& work,
                                       const clock::Clock& clock) {
  std::unique_ptr<Session> session(new Session(std::move(account), connection.origins, work, clock));
  const auto [record, own] =
      claim(work, {session->origins_.service, session->origins_.identity, session->account_.username}, clock);
  session->record_ = record;
  if (own) session->token_ = read_saved_token(work);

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
  } else if (!own) {
    cookie_text.emplace();  // another account's: left for the next sign-in to replace
  }
  session->jar_ = std::make_unique<cookie_jar::CookieJar>(clock);
  try {
    session->jar_->load_text(*cookie_text, files::quoted(kCookieFile));
  } catch (const Error& e) {
    throw Error::wrap(cookie_hint, e);
  }

  try {
    session->http_ =
        connection.transport
            ? std::make_unique<http::Client>(connection.transport(), *session->jar_, log::church(), connection.stop)
            : std::make_unique<http::Client>(*session->jar_, log::church(), trust_of(connection.certificates),
                                             connection.stop);
  } catch (const Error& e) {
    throw Error::wrap("Couldn't build the HTTP client", e);
  }
  if (connection.time_limit) session->http_->set_time_limit_for_testing(*connection.time_limit);
  return session;
}

bool Session::signed_in_within(std::chrono::seconds span) const {
  if (!signed_in_at_) return false;
  const clock::Instant now = clock_->now();
  // The first test covers a clock that was set back: a sign-in that seems to lie in the future
  // does not count as recent, so recover() signs in instead of pausing. With a span of 60 s and a
  // sign-in at second 100, second 159 gives true, while 160 and 90 give false.
  return now >= *signed_in_at_ && now - *signed_in_at_ < span;
}

const bearer::BearerToken& Session::token() {
  // The dereference below relies on login() either filling token_ or throwing. The returned
  // reference points into the session, so it must not be used after forget_token().
  if (!token_) login();
  return *token_;
}

void Session::write_token_file(const std::string& token) const {
  account::remove(*work_);
  files::replace_whole(work_->root(), kTokenFile, token, files::Access::OwnerOnly);
  account::write(*work_, record_);
  files::remove_if_exists(work_->root(), kLegacyOriginFile);
}

void Session::save_cookies() const {
  account::remove(*work_);
  files::replace_whole(work_->root(), kCookieFile, jar_->to_text(), files::Access::OwnerOnly);
}

}  // namespace tidewell::service
