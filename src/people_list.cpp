#include "people_list.hpp"

#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "church.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace tidewell::church {
namespace {

// The largest people-list body accepted, decoded: a 100,000-person mission needs about 30 MB.
constexpr std::size_t kPeopleListBodyLimit = std::size_t{128} << 20;

// The number before the first '.', or nothing. A leading '+' is accepted, as an unsigned
// decimal reader does.
std::optional<std::uint64_t> name_seconds(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view digits = name.substr(0, dot);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::filesystem::path> find_fresh_cache_file(const std::filesystem::path& dir, std::uint64_t now) {
  DIR* d = opendir(dir.c_str());
  if (!d) throw Error("Could not list the people-list cache " + dir.string(), {std::strerror(errno)});
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
  while (dirent* entry = readdir(d)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool regular = false;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw Error("Could not read the type of " + (dir / entry->d_name).string(), {std::strerror(errno)});
      regular = S_ISREG(st.st_mode);
    } else {
      regular = entry->d_type == DT_REG;
    }
    if (!regular || !text::is_valid_utf8(name)) continue;
    auto seconds = name_seconds(name);
    if (!seconds || *seconds > now) continue;
    if (now - *seconds < kCacheWindowSeconds) return dir / std::string(name);
  }
  return std::nullopt;
}

void write_cache_file(const std::filesystem::path& dir, std::uint64_t now, const std::vector<persons::Person>& people) {
  // The compact text of {"persons":[...]}, one record at a time rather than as one tree.
  std::string text = "{\"persons\":[";
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (i > 0) text += ',';
    text += people[i].to_json().dump();
  }
  text += "]}";
  std::filesystem::path file = dir / (std::to_string(now) + ".json");
  // Written under a name the scan passes over (nothing before its first '.') and renamed into
  // place, so a failed write never leaves a fresh but broken cache file behind.
  std::filesystem::path temp = dir / ("." + std::to_string(now) + ".json.partial");
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  std::error_code ec;
  if (!out) {
    std::string reason = std::strerror(errno);
    std::filesystem::remove(temp, ec);
    throw Error("Could not write the people-list cache file " + file.string(), {reason});
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw Error("Could not write the people-list cache file " + file.string(), {ec.message()});
  }
}

std::vector<persons::Person> ChurchClient::get_cached_people_list() {
  const std::filesystem::path dir = std::filesystem::path(env.working_path) / "people_lists";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error("Could not create the people-list cache " + dir.string(), {ec.message()});

  // Checked before the fraction is cut off: a clock half a second before 1970 is wrong too.
  const auto since_epoch = clock->now().time_since_epoch();
  if (since_epoch.count() < 0)
    throw Error("Your clock is wrong", {"the system clock stands before 1970-01-01T00:00:00Z"});
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

  if (auto hit = find_fresh_cache_file(dir, now)) {
    log::church().info("Cache hit");
    // Read as a stream: a list of tens of megabytes is never held whole, as text or as a tree.
    std::ifstream in(*hit, std::ios::binary);
    if (!in) throw Error("Could not read the people-list cache file " + hit->string());
    std::vector<persons::Person> people;
    try {
      people = persons::Person::parse_lossy_stream(in);
    } catch (const Error& e) {
      if (in.bad()) throw Error("Could not read the people-list cache file " + hit->string());
      throw Error::wrap("The people-list cache file " + hit->string() + " is not valid JSON", e);
    }
    if (in.bad()) throw Error("Could not read the people-list cache file " + hit->string());
    return people;
  }

  log::church().info("Cache miss");
  std::vector<persons::Person> people = get_people_list();
  write_cache_file(dir, now, people);
  return people;
}

std::vector<persons::Person> ChurchClient::get_people_list() {
  log::church().info("Getting the people list from referral manager");
  for (int attempts = 0;;) {
    if (attempts >= 3) throw Error("Max tries exceeded");
    if (!bearer_token) login();
    ++attempts;
    const std::string url = origins.service + "/services/people/mission/" +
                            std::to_string(bearer_token->claims.missionId) + "?includeDroppedPersons=true";
    const std::string authorization = "Bearer " + bearer_token->token;
    http::Response response;
    try {
      response = http->send(
          {http::Method::Get, url, {{"Authorization", authorization}}, std::nullopt, kPeopleListBodyLimit});
    } catch (const Error&) {
      log::church().warn("Getting the people list failed at the request");
      bearer_token.reset();
      continue;
    }
    // Read as a stream, one person at a time: the list can be tens of megabytes.
    std::optional<std::vector<persons::Person>> people;
    try {
      std::istringstream body(std::move(response.body));
      people = persons::Person::parse_list_stream(body);
    } catch (const Error&) {
      log::church().warn("Getting the people list failed at JSON parse");
      bearer_token.reset();
      continue;
    }
    // A JSON answer without a people list is the service refusing the request (an expired
    // session, for one). Taken as an empty list it would be cached for an hour and report
    // every referral as uncontacted, so it counts as a failed attempt.
    if (!people) {
      log::church().warn("Getting the people list failed: the response holds no people list");
      bearer_token.reset();
      continue;
    }
    log::church().info("Received {} people from referral manager", people->size());
    return std::move(*people);
  }
}

std::vector<persons::TimelineEvent> ChurchClient::get_person_timeline(const persons::Person& person) {
  log::church().info("Getting timeline for {}", person.personGuid);
  for (int attempts = 0;;) {
    if (attempts >= 3) throw Error("Max tries exceeded");
    ++attempts;
    http::Response response;
    try {
      response = http->send(
          {http::Method::Get, origins.service + "/services/progress/timeline/" + http::encode_path_segment(person.personGuid), {}, std::nullopt});
    } catch (const Error&) {
      log::church().warn("Getting the timeline events list failed at the request");
      login();
      continue;
    }
    nlohmann::json value;
    try {
      value = response.json();
    } catch (const Error&) {
      log::church().warn("Getting the timeline events list failed at JSON parse");
      login();
      continue;
    }
    // A JSON answer that is not an array is the service refusing the request (an expired
    // session, for one). Taken as an empty timeline it would count the person as uncontacted,
    // so it counts as a failed attempt and the client signs in again.
    if (!value.is_array()) {
      log::church().warn("Getting the timeline events list failed: the response holds no timeline");
      login();
      continue;
    }
    std::vector<persons::TimelineEvent> events = persons::TimelineEvent::parse_lossy(std::move(value));
    log::church().info("Received {} timeline events from referral manager", events.size());
    return events;
  }
}

}  // namespace tidewell::church
