#pragma once
// The client's session with the service: the HTTP client, its cookie jar, the bearer token and
// the sign-in that renews them, with the files that keep them ("bearer.token",
// "cookies.json") and the record of the account they belong to ("account.json"). Only the
// service's own code uses it.

#include <memory>
#include <optional>
#include <string>

#include "service/origins.hpp"
#include "sys/clock.hpp"
#include "lib/cookie_jar.hpp"
#include "lib/http_client.hpp"
#include "service/bearer.hpp"
#include "service/church.hpp"
#include "store/account.hpp"
#include "store/workspace.hpp"

namespace tidewell::service {

class Session {
 public:
  // Reads the stored token and cookies and builds the HTTP client, as ChurchClient::create
  // describes. The token and the cookies are read only when the account record names this
  // account (its service origin, identity origin and user name), or when there is no record
  // and nothing to be another account's; otherwise they, the cached people lists and the kept
  // progress are set aside with one warning (on the tidewell::church logger, saying why) and
  // the next download signs in: the kept progress is removed, the people lists named by this
  // second or later are removed and the earlier ones are never used (people_lists_since()),
  // and the token and cookie files are left to the next sign-in to replace. The caller holds
  // the working directory's run lock. `work` and `clock` must outlive the session.
  static std::unique_ptr<Session> open(Account account, const Connection& connection, const workspace::Workspace& work,
                                       const clock::Clock& clock);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Signs in from an emptied jar (ChurchClient::login). Throws SignInRefused when the answer
  // to the password holds no success link, Error at any other step that fails; the session
  // then keeps its earlier token.
  bearer::BearerToken login();

  // Replaces the password of the sign-ins from now on (ChurchClient::set_password).
  void set_password(std::string password) { account_.password = std::move(password); }

  // Tells `sink` what the session begins (ChurchClient::tell_activity).
  void tell_activity(ChurchClient::ActivitySink sink) { activity_ = std::move(sink); }
  // Tells the sink, if any, that `activity` begins.
  void begin(ChurchClient::Activity activity) const {
    if (activity_) activity_(activity);
  }

  // The bearer token, signing in first when none is held. Throws the sign-in's Error.
  const bearer::BearerToken& token();
  // The token held, if any; nothing is sent.
  const std::optional<bearer::BearerToken>& held_token() const { return token_; }
  // Drops the token held, so that the next token() signs in.
  void forget_token() { token_.reset(); }

  // True when this session's last sign-in ended less than `span` ago by the session's clock.
  bool signed_in_within(std::chrono::seconds span) const;

  http::Client& http() { return *http_; }
  cookie_jar::CookieJar& jar() { return *jar_; }
  const origins::Origins& origins() const { return origins_; }
  const clock::Clock& clock() const { return *clock_; }

  // Replaces "bearer.token" as a whole by `token` exactly, without a line end, mode 0600,
  // through the atomic writer, and records beside it ("account.json", the same way) the
  // account it was issued to; the file of an earlier version ("bearer.origin") is removed
  // last. The record is removed first and written last, so that a run ended in between leaves
  // a token of no account, which is never sent. Throws Error "Could not ..." naming the file;
  // the token file is then left as it was.
  void write_token_file(const std::string& token) const;

  // Replaces "cookies.json" by the whole jar (mode 0600) through the atomic writer, removing
  // the account record first (write_token_file writes it again): cookies of a sign-in never
  // lie beside the record of another account. Throws Error when it cannot; the old file is
  // then left as it was.
  void save_cookies() const;

  // The first second (since 1970) whose people-list downloads are this account's, for the
  // cache (see account::Record::since).
  std::uint64_t people_lists_since() const { return record_.since; }

 private:
  Session(Account account, origins::Origins origins, const workspace::Workspace& work, const clock::Clock& clock);

  Account account_;
  origins::Origins origins_;
  account::Record record_;  // the account, as the record names it once a sign-in is kept
  const workspace::Workspace* work_;
  const clock::Clock* clock_;
  std::optional<bearer::BearerToken> token_;
  std::optional<clock::Instant> signed_in_at_;
  ChurchClient::ActivitySink activity_;
  // The jar is declared first so that it outlives the HTTP client, which keeps a reference.
  std::unique_ptr<cookie_jar::CookieJar> jar_;
  std::unique_ptr<http::Client> http_;
};

}  // namespace tidewell::service
