#pragma once
// The one client of the referral-management service, as the rest of the program calls it:
// the people list (cached for an hour in the working directory), each person's timeline, and
// the sign-in behind them. Its session (HTTP client, cookie jar, bearer token) is its own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "service/origins.hpp"
#include "service/bearer.hpp"
#include "domain/persons.hpp"
#include "sys/clock.hpp"
#include "lib/error.hpp"
#include "app/settings.hpp"
#include "store/workspace.hpp"
#include "sys/http.hpp"

namespace tidewell::service {

class Session;

// The account the client signs in as.
struct Account {
  std::string username;
  std::string password;
};

// How the client reaches the service.
struct Connection {
  origins::Origins origins{};
  settings::Certificates certificates{};
  // TIDEWELL_PARALLEL_REQUESTS: how many timeline requests may be in flight at once.
  std::size_t parallel_requests = 1;
  // A shorter per-request time limit than the client's own (the test build only).
  std::optional<std::chrono::milliseconds> time_limit{};
  // Makes the HTTP transport the session sends through; unset, the platform's, trusting
  // `certificates` (tests hand in a scripted one).
  std::function<std::unique_ptr<http::Transport>()> transport{};
  // Once requested, the requests in flight are abandoned and every call of the client that
  // would send one throws cancel::Stopped.
  std::stop_token stop{};
};

// A sign-in that the identity provider refused: its answer to the password held no success
// link, as when the user name or the password is wrong. The causes say what the answer
// lacked. Thrown by every call that signs in.
class SignInRefused : public Error {
 public:
  explicit SignInRefused(std::vector<std::string> causes)
      : Error("The identity provider did not accept the user name and password", std::move(causes)) {}
};

// Receives a person's timeline with the person's position in the list that was asked for.
using TimelineSink = std::function<void(std::size_t index, std::vector<persons::TimelineEvent> timeline)>;

class ChurchClient {
 public:
  // Builds the client: reads "bearer.token" from the working directory (none when missing:
  // info "No bearer token saved"; none either when it cannot be read, is a folder, is empty,
  // is not UTF-8 or does not decode: a warning with the reason, so that the next download
  // signs in again) and "cookies.json" (created empty, mode 0600, when missing: info "No
  // cookies saved"), and builds the HTTP client. The token, the cookies, the cached people
  // lists and the kept progress are used only when "account.json" records this account (the
  // connection's origins and the user name); otherwise they are set aside with one warning
  // and the next download signs in (see Session::open). Sends nothing. Throws Error when the
  // cookie file cannot be read, created or loaded (the message names it and says that
  // removing it makes the next download sign in again), what another account left cannot be
  // removed, or the HTTP client cannot be built ("Couldn't build the HTTP client").
  // The caller holds the working directory's run lock (Workspace::lock).
  // `work` and `clock` must outlive the client.
  static ChurchClient create(Account account, Connection connection, const workspace::Workspace& work,
                             const clock::Clock& clock = clock::system());

  ChurchClient(ChurchClient&&) noexcept;
  ChurchClient& operator=(ChurchClient&&) noexcept;
  ~ChurchClient();

  // Signs in from an emptied jar: start page, state token, introspect, identify, password,
  // success link, bearer token. Writes "cookies.json" and "bearer.token", keeps the token and
  // returns it. Throws SignInRefused when the answer to the password holds no success link,
  // Error at any other step that fails; the client then keeps its earlier token. No log line
  // carries a secret.
  bearer::BearerToken login();

  // Replaces the account's password for the sign-ins from now on (after a refused one, say).
  // Sends nothing; a token already held is kept.
  void set_password(std::string password);

  // What the client is busy with, told as it begins each: a sign-in, a people-list download.
  enum class Activity { SigningIn, DownloadingPeopleList };
  using ActivitySink = std::function<void(Activity)>;
  // Tells `sink` (empty: nobody) from now on what the client begins; called on the calling
  // thread, it must not call the client.
  void tell_activity(ActivitySink sink);

  // The mission's people list: from a cache file in "people_lists" younger than an hour,
  // otherwise downloaded by get_people_list() and written to a new cache file named by the
  // call's start. Throws Error when the cache cannot be listed, read or written, a fresh
  // cache file is not JSON, the clock stands before 1970 ("Your clock is wrong"), or the
  // download fails.
  std::vector<persons::Person> get_cached_people_list();

  // The name of the cache file the last get_cached_people_list() read or wrote, if any.
  const std::optional<std::string>& people_list_file() const { return people_list_file_; }

  // The bearer token held, if any; nothing is sent. A failed people-list download drops it.
  const std::optional<bearer::BearerToken>& held_token() const;

  // Downloads the people list with the bearer token, signing in first when none is held; at
  // most three requests, with a sign-in (or, less than a minute after one, a pause of 1 s, then
  // 2 s) after each failed one but the last. Throws the sign-in's Error, or "Max tries
  // exceeded" caused by the last failure; the token held is dropped then.
  std::vector<persons::Person> get_people_list();

  // Downloads one person's timeline with the session cookies (no Authorization header) under
  // the same rule as get_people_list(). Throws the sign-in's Error, or "Max tries exceeded"
  // caused by the last failure.
  std::vector<persons::TimelineEvent> get_person_timeline(const persons::Person& person);

  // Fetches the timeline of each person of `people` (which must outlive the call) and hands
  // it to `sink`, once per person. With one request in flight (the connection's
  // parallel_requests): get_person_timeline for one person after the other, in list order.
  // With more: that many requests at once, handed over in order of arrival; a failed request
  // stops new ones, lets those in flight finish, then the client signs in once for the whole
  // round (or pauses, as above) and asks again for every person that failed; at most three
  // requests per person.
  // Throws the sign-in's Error, "Max tries exceeded" (caused by the last failure) after a
  // person's third failure, or the Error of the HTTP transport; persons not yet handed over
  // then never are.
  void get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink);

 private:
  ChurchClient(std::unique_ptr<Session> session, const workspace::Workspace& work, std::size_t parallel_requests);

  std::unique_ptr<Session> session_;
  const workspace::Workspace* work_;
  std::size_t parallel_requests_;
  std::optional<std::string> people_list_file_;
};

}  // namespace tidewell::service
