#include "service/church.hpp"

#include <istream>
#include <nlohmann/json.hpp>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "service/people_cache.hpp"
#include "service/retry.hpp"
#include "service/session.hpp"
#include "service/steps.hpp"
#include "service/timelines.hpp"
#include "sys/cancel.hpp"

namespace tidewell::service {
namespace {

// The largest people-list body accepted, decoded: a 100,000-person mission needs about 30 MB.
constexpr std::size_t kPeopleListBodyLimit = std::size_t{128} << 20;

// Whole seconds since the epoch by `clock`. Throws Error "Your clock is wrong" before 1970;
// checked before the fraction is cut off, so half a second before 1970 is wrong too.
std::uint64_t seconds_now(const clock::Clock& clock) {
  const auto since_epoch = clock.now().time_since_epoch();
  if (since_epoch.count() < 0)
    throw Error("Your clock is wrong", {"the system clock stands before 1970-01-01T00:00:00Z"});
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// One request for the people list with the session's token; see get_people_list.
std::vector<persons::Person> request_people_list(Session& session) {
  auto failed = [&](const char* warning, std::string message, std::vector<std::string> causes = {}) {
    log::church().warn("{}", warning);
    return RequestFailed(std::move(message), std::move(causes));
  };
  const bearer::BearerToken& token = session.token();
  const std::string url = session.origins().service + "/services/people/mission/" +
                          std::to_string(token.claims.missionId) + "?includeDroppedPersons=true";
  // Read as it arrives, one person at a time, keeping only the persons' own members: the
  // list can be tens of megabytes, and a hostile body costs no more than its persons.
  std::optional<std::vector<persons::Person>> people;
  std::optional<Error> unreadable;
  session.begin(ChurchClient::Activity::DownloadingPeopleList);
  std::optional<http::Response> head;
  // A failure names the step and the URL asked, with the answer's status when its body was not
  // a people list, and the hint naming SERVICE_ORIGIN when it looks like another server's.
  auto step = [&](const Error& cause) {
    std::optional<std::string> hint;
    if (head && looks_like_another_server(*head)) hint = wrong_server_hint(Server::Service, session.origins().service);
    Error e =
        step_failed("Getting the people list failed", http::Method::Get, url, cause, head ? &*head : nullptr, hint);
    return std::make_pair(e.message(), e.causes());
  };
  try {
    session.http().send_streamed(
        {http::Method::Get, url, {{"Authorization", "Bearer " + token.token}}, std::nullopt, kPeopleListBodyLimit},
        [&](const http::Response& answer, std::istream& body) {
          head = answer;
          try {
            people = persons::Person::parse_list_stream(body);
          } catch (const Error& e) {
            unreadable = e;
          }
        });
  } catch (const cancel::Stopped&) {
    throw;
  } catch (const Error& e) {
    head.reset();  // the answer did not come whole: its status is not the cause
    auto [message, causes] = step(e);
    throw failed("Getting the people list failed at the request", message, causes);
  }
  if (unreadable) {
    auto [message, causes] = step(*unreadable);
    throw failed("Getting the people list failed at JSON parse", message, causes);
  }
  // A JSON answer without a people list is the service refusing the request (an expired
  // session, for one). Taken as an empty list it would be cached for an hour and report
  // every referral as uncontacted, so it counts as a failed attempt.
  if (!people) {
    auto [message, causes] = step(Error("the response holds no people list"));
    throw failed("Getting the people list failed: the response holds no people list", message, causes);
  }
  log::church().info("Received {} people from referral manager", people->size());
  return std::move(*people);
}

// One request for a person's timeline; see get_person_timeline.
std::vector<persons::TimelineEvent> request_timeline(Session& session, const persons::Person& person) {
  http::Response response;
  try {
    response = session.http().send(timeline_request(session.origins(), person));
  } catch (const cancel::Stopped&) {
    throw;
  } catch (const Error& e) {
    log::church().warn("Getting the timeline events list failed at the request");
    throw timeline_failed(timeline_request(session.origins(), person).url, e);
  }
  return read_timeline(response);
}

}  // namespace

ChurchClient::ChurchClient(std::unique_ptr<Session> session, const workspace::Workspace& work,
                           std::size_t parallel_requests)
    : session_(std::move(session)), work_(&work), parallel_requests_(parallel_requests) {}

ChurchClient::ChurchClient(ChurchClient&&) noexcept = default;
ChurchClient& ChurchClient::operator=(ChurchClient&&) noexcept = default;
ChurchClient::~ChurchClient() = default;

ChurchClient ChurchClient::create(Account account, Connection connection, const workspace::Workspace& work,
                                  const clock::Clock& clock) {
  std::size_t parallel = connection.parallel_requests;
  return ChurchClient(Session::open(std::move(account), connection, work, clock), work, parallel);
}

bearer::BearerToken ChurchClient::login() { return session_->login(); }

void ChurchClient::set_password(std::string password) { session_->set_password(std::move(password)); }

void ChurchClient::tell_activity(ActivitySink sink) { session_->tell_activity(std::move(sink)); }

const std::optional<bearer::BearerToken>& ChurchClient::held_token() const { return session_->held_token(); }

std::vector<persons::Person> ChurchClient::get_cached_people_list() {
  PeopleCache cache(*work_, session_->people_lists_since());
  const std::uint64_t now = seconds_now(session_->clock());
  people_list_file_.reset();
  if (auto hit = cache.read_fresh(now)) {
    people_list_file_ = std::move(hit->name);
    return std::move(hit->people);
  }
  log::church().info("Cache miss");
  std::vector<persons::Person> people = get_people_list();
  people_list_file_ = cache.write(now, people);
  return people;
}

std::vector<persons::Person> ChurchClient::get_people_list() {
  log::church().info("Getting the people list from referral manager");
  try {
    return with_retries(*session_, [&] { return request_people_list(*session_); });
  } catch (const cancel::Stopped&) {
    throw;  // nothing was refused: the token is still good
  } catch (const Error&) {
    // The token may be what the service refused: the next download signs in first.
    session_->forget_token();
    throw;
  }
}

std::vector<persons::TimelineEvent> ChurchClient::get_person_timeline(const persons::Person& person) {
  log::church().info("Getting timeline for {}", person.personGuid);
  return with_retries(*session_, [&] { return request_timeline(*session_, person); });
}

void ChurchClient::get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink) {
  if (parallel_requests_ <= 1) {
    for (std::size_t i = 0; i < people.size(); ++i) {
      throw_if_stopped(*session_);
      sink(i, get_person_timeline(*people[i]));
    }
    return;
  }
  fetch_in_parallel(*session_, people, parallel_requests_, sink);
}

}  // namespace tidewell::service
