#include "people_list.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <istream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "church.hpp"
#include "log_targets.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "timelines.hpp"

namespace tidewell::church {
namespace {

// The largest people-list body accepted, decoded: a 100,000-person mission needs about 30 MB.
constexpr std::size_t kPeopleListBodyLimit = std::size_t{128} << 20;

// The number before the first '.', or nothing. A leading '+' is accepted, as an unsigned
// decimal reader does.
std::optional<std::uint64_t> name_seconds(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return text::parse_decimal(name.substr(0, dot), text::PlusSign::Accepted);
}

}  // namespace

std::optional<std::filesystem::path> find_fresh_cache_file(const std::filesystem::path& dir, std::uint64_t now) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    int error = errno;
    throw Error("Could not list the people-list cache " + files::quoted(dir), {std::strerror(error)});
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
  while (dirent* entry = readdir(d)) {
    std::string_view name = entry->d_name;
    // Hidden names hold no cache: among them are the writer's temporary files, which may be
    // half written or left by a killed run.
    if (name.empty() || name.front() == '.') continue;
    bool regular = false;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        throw Error("Could not read the type of " + files::quoted(dir / entry->d_name), {std::strerror(error)});
      }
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

void write_cache_file(const std::filesystem::path& working, const std::filesystem::path& name,
                      const std::vector<persons::Person>& people) {
  // The compact text of {"persons":[...]}, one record at a time rather than as one tree,
  // handed to the writer in chunks; no reader sees the file before it is complete.
  files::AtomicWriter writer(working, name, files::Access::Shared);
  std::string chunk = "{\"persons\":[";
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (i > 0) chunk += ',';
    chunk += people[i].to_json().dump();
    if (chunk.size() >= 64 * 1024) {
      writer.write(chunk);
      chunk.clear();
    }
  }
  chunk += "]}";
  writer.write(chunk);
  writer.commit();
}

std::vector<persons::Person> ChurchClient::get_cached_people_list() {
  const std::filesystem::path working(env.working_path);
  const std::filesystem::path dir = working / kCacheDir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error("Could not create the folder " + files::quoted(kCacheDir), {ec.message()});

  // Checked before the fraction is cut off: a clock half a second before 1970 is wrong too.
  const auto since_epoch = clock->now().time_since_epoch();
  if (since_epoch.count() < 0)
    throw Error("Your clock is wrong", {"the system clock stands before 1970-01-01T00:00:00Z"});
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

  if (auto hit = find_fresh_cache_file(dir, now)) {
    const std::filesystem::path name = std::filesystem::path(kCacheDir) / hit->filename();
    const std::string broken = "The people-list cache file " + files::quoted(name) +
                               " is broken; removing it makes the next run download the list again";
    // Read as a stream: a list of tens of megabytes is never held whole, as text or as a tree.
    std::unique_ptr<files::InputFile> in = files::InputFile::open_if_exists(working, name);
    if (in) {
      log::church().info("Cache hit");
      std::optional<std::vector<persons::Person>> people;
      try {
        people = persons::Person::parse_list_stream(in->stream());
      } catch (const Error& e) {
        in->check();
        throw Error(broken, e.causes());  // the reader's fault and its byte offset
      }
      in->check();
      // A cache file holds what a download returned, which always has the list; without it
      // the file is damaged, and taken as an empty list it would report an empty mission.
      if (!people) throw Error(broken, {"it holds no \"persons\" array"});
      return std::move(*people);
    }
  }

  log::church().info("Cache miss");
  std::vector<persons::Person> people = get_people_list();
  write_cache_file(working, std::filesystem::path(kCacheDir) / (std::to_string(now) + ".json"), people);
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
    // Read as it arrives, one person at a time, keeping only the persons' own members: the
    // list can be tens of megabytes, and a hostile body costs no more than its persons.
    std::optional<std::vector<persons::Person>> people;
    bool unreadable = false;
    try {
      http->send_streamed(
          {http::Method::Get, url, {{"Authorization", authorization}}, std::nullopt, kPeopleListBodyLimit},
          [&](const http::Response&, std::istream& body) {
            try {
              people = persons::Person::parse_list_stream(body);
            } catch (const Error&) {
              unreadable = true;
            }
          });
    } catch (const Error&) {
      log::church().warn("Getting the people list failed at the request");
      bearer_token.reset();
      continue;
    }
    if (unreadable) {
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
      response = http->send(timeline_request(origins, person));
    } catch (const Error&) {
      log::church().warn("Getting the timeline events list failed at the request");
      login();
      continue;
    }
    std::optional<std::vector<persons::TimelineEvent>> events = read_timeline(response);
    if (!events) {
      login();
      continue;
    }
    return std::move(*events);
  }
}

}  // namespace tidewell::church
