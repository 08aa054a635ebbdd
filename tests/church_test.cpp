#include "service/people_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "service/church.hpp"
#include "lib/error.hpp"
#include "people.hpp"
#include "sandbox_client.hpp"
#include "temp_dir.hpp"

namespace tidewell::service {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

std::string n(std::uint64_t seconds) { return std::to_string(seconds); }

TEST(FindFreshCacheFile, WindowIsStrictlyLessThanAnHourAndNeverInTheFuture) {
  struct Case {
    std::uint64_t seconds;
    bool hit;
  };
  const Case cases[] = {{kNow, true}, {kNow - 3599, true}, {kNow - 3600, false}, {kNow + 1, false}, {0, false}};
  for (const Case& c : cases) {
    testing::TempDir dir;
    dir.write(n(c.seconds) + ".json", "{}");
    EXPECT_EQ(find_fresh_cache_file(files::Folder::open(dir.path()), kNow).has_value(), c.hit) << c.seconds;
  }
}

TEST(FindFreshCacheFile, NameRules) {
  std::string fresh = n(kNow - 10);
  struct Case {
    std::string name;
    bool hit;
  };
  const Case cases[] = {
      {fresh + ".bak", true},
      {fresh + ".x.json", true},
      {"+" + fresh + ".json", true},
      {"abc.json", false},
      {fresh, false},
      {"-" + fresh + ".json", false},
      {" " + fresh + ".json", false},
      {"99999999999999999999.json", false},
      {"." + fresh + ".json", false},
      {"." + fresh + ".json.k3J9dQx0LmZa.tmp", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    dir.write(c.name, "{}");
    EXPECT_EQ(find_fresh_cache_file(files::Folder::open(dir.path()), kNow).has_value(), c.hit) << c.name;
  }
}

// Of several fresh files the newest is used, whichever order the folder lists them in (each
// set is written in both orders, so that one of them lists the newest last).
TEST(FindFreshCacheFile, TheNewestFreshFileIsUsed) {
  struct Case {
    std::vector<std::string> names;
    const char* used;
  };
  const std::string older = n(kNow - 1200), newer = n(kNow - 5), stale = n(kNow - 3600);
  const Case cases[] = {
      {{older + ".json", newer + ".json"}, "newer.json"},
      {{newer + ".json", stale + ".json", older + ".json"}, "newer.json"},
      {{"+" + older + ".json", newer + ".bak"}, "newer.bak"},
      {{newer + ".b.json", newer + ".a.json"}, "newer.a.json"},  // the same second: by name
  };
  for (const Case& c : cases) {
    for (bool reversed : {false, true}) {
      testing::TempDir dir;
      std::vector<std::string> names = c.names;
      if (reversed) std::reverse(names.begin(), names.end());
      for (const std::string& name : names) dir.write(name, "{}");
      std::string expected = c.used;
      expected.replace(0, 5, newer);
      EXPECT_EQ(find_fresh_cache_file(files::Folder::open(dir.path()), kNow), expected) << names.front();
    }
  }
}

TEST(FindFreshCacheFile, DirectoriesAndSymlinksAreNotCacheFiles) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / (n(kNow) + ".json"));
  auto target = dir.write("elsewhere/file", "{}");
  std::filesystem::create_symlink(target, dir.path() / (n(kNow - 1) + ".json"));
  EXPECT_FALSE(find_fresh_cache_file(files::Folder::open(dir.path()), kNow).has_value());
}

TEST(FindFreshCacheFile, MissingDirectoryIsAnError) {
  testing::TempDir dir;
  EXPECT_THROW(find_fresh_cache_file(files::Folder::open(dir.path() / "absent"), kNow), Error);
}

TEST(WriteCacheFile, CompactPersonsObjectThatReadsBack) {
  testing::TempDir dir;
  persons::Person p{"guid-1",
                    "Ann",
                    persons::ZuzedaziStatus::Code20,
                    persons::PersonStatus::Code1,
                    7,
                    3,
                    "Zone A",
                    std::nullopt,
                    "Area 1",
                    persons::Instant{std::chrono::milliseconds{-1500}}};
  write_cache_file(files::Folder::open(dir.path()), n(kNow) + ".json", {p, p});
  std::string text = dir.read(n(kNow) + ".json");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("{\"persons\":[{\"areaName\":\"Area 1\",\"districtId\":null,", 0), 0u) << text;
  std::istringstream in(text);
  EXPECT_EQ(persons::Person::parse_list_stream(in), (std::vector<persons::Person>{p, p}));
  // Nothing else is left in the directory, so no partial file can be taken for a cache file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// ---------------------------------------------------------------------------------------
// ChurchClient::get_people_list, get_cached_people_list and get_person_timeline in process,
// against the sandbox: retries, sign-ins between them, the cache and the requests' headers.

namespace fs = std::filesystem;
using nlohmann::json;
using testing::endpoints_of;
using testing::error_of;
using testing::kServedPersons;
using testing::kTimeline;
using testing::people_of;
using testing::read_file;
using testing::served_person;
using testing::TempDir;

// A cache file's text for `persons_array`.
std::string cache_text(const json& persons_array) {
  json doc = json::object();
  doc["persons"] = persons_array;
  return doc.dump();
}

class PeopleListService : public testing::SandboxClientTest {};
class TimelineService : public testing::SandboxClientTest {};

// ---------------------------------------------------------------------------------------
// People list: retries and the cache

TEST_F(PeopleListService, PeopleListFailingEveryTimeTriesThreeTimesRecoveringBetween) {
  struct Case {
    std::string kind;
    std::string warning;
    std::string cause;
  };
  const Case cases[] = {{"not_json", "Getting the people list failed at JSON parse", "not valid JSON at byte 1"},
                        {"reset", "Getting the people list failed at the request", "error sending request for url"}};
  for (const auto& k : cases) {
    ChurchClient c = signed_in_client();
    // Long after that sign-in, so the first failure signs in again; the second, right after
    // that sign-in, is followed by a pause instead.
    clock_.set(clock_.now() + std::chrono::minutes(2));
    arm("people", k.kind, 10);
    // The last failure is the cause.
    const std::string shown = error_of([&] { c.get_people_list(); });
    EXPECT_EQ(shown.rfind("Max tries exceeded\n\nCaused by:\n", 0), 0u) << k.kind << ": " << shown;
    EXPECT_NE(shown.find(k.cause), std::string::npos) << k.kind << ": " << shown;
    std::vector<std::string> sequence;
    for (const auto& e : endpoints_of(sandbox_->requests()))
      if (e == "people" || e == "authtoken") sequence.push_back(e);
    // libcurl sends a request once more on a fresh connection when a reused one drops
    // before answering, so dropped connections are counted by attempts, not on the wire.
    if (k.kind != "reset") {
      EXPECT_EQ(sequence, (std::vector<std::string>{"people", "authtoken", "people", "people"}));
    }
    EXPECT_EQ(sandbox_->count("authtoken"), 1) << k.kind;
    EXPECT_EQ(warnings(), std::vector<std::string>(3, k.warning)) << k.kind;
    EXPECT_FALSE(c.held_token().has_value()) << k.kind;
  }
}

TEST_F(PeopleListService, PeopleListOneFailureThenSuccessIsReturnedAndCached) {
  ChurchClient c = signed_in_client();
  clock_.set(clock_.now() + std::chrono::minutes(2));  // long enough after it to sign in again
  arm("people", "not_json", 1);
  EXPECT_EQ(c.get_cached_people_list(), people_of(kServedPersons));
  EXPECT_EQ(sandbox_->count("people"), 2);
  EXPECT_EQ(sandbox_->count("authtoken"), 1);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Getting the people list failed at JSON parse"});
  EXPECT_TRUE(c.held_token().has_value());
  EXPECT_EQ(work_.read("people_lists/" + std::to_string(now_ + 120) + ".json"), cache_text(kServedPersons));
  EXPECT_EQ(logs_.messages(spdlog::level::info, "tidewell::church").back(), "Received 3 people from referral manager");
}

// A JSON refusal (an expired session) is not an empty mission: it is retried after a new
// sign-in, and only the real list is cached.
TEST_F(PeopleListService, ARefusalWithAJsonBodyIsAFailedAttempt) {
  ChurchClient c = signed_in_client();
  clock_.set(clock_.now() + std::chrono::minutes(2));  // long enough after it to sign in again
  arm("people", "error", 1);
  EXPECT_FALSE(c.get_cached_people_list().empty());
  EXPECT_EQ(sandbox_->count("people"), 2);
  EXPECT_EQ(sandbox_->count("authtoken"), 1);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Getting the people list failed: the response holds no people list"});
  EXPECT_NE(work_.read("people_lists/" + std::to_string(now_ + 120) + ".json"), R"({"persons":[]})");
}

TEST_F(PeopleListService, CacheFilesServeForLessThanAnHourByTheirNames) {
  const json cached = json::array({served_person("c-1", "Dana")});
  struct Case {
    std::string label;
    std::string file;  // below people_lists
    std::string content;
    bool downloads;
    std::string error;  // part of the expected error, or empty
    json expected;      // persons returned
  };
  const std::string good = cache_text(cached);
  const Case cases[] = {
      {"3599 seconds old", std::to_string(now_ - 3599) + ".json", good, false, "", cached},
      {"3600 seconds old", std::to_string(now_ - 3600) + ".json", good, true, "", kServedPersons},
      {"one second ahead", std::to_string(now_ + 1) + ".json", good, true, "", kServedPersons},
      {"other suffixes", "+" + std::to_string(now_ - 5) + ".x.bak", good, false, "", cached},
      {"not a number", "abc.json", good, true, "", kServedPersons},
      {"fresh but broken", std::to_string(now_ - 5) + ".json", R"({"persons": [)", false, "not valid JSON", nullptr},
      {"fresh and empty", std::to_string(now_) + ".json", R"({"persons":[]})", false, "", json::array()},
  };
  for (const auto& k : cases) {
    TempDir work;
    work.write("people_lists/" + k.file, k.content);
    sandbox_->reset();
    logs_.clear();
    ChurchClient c = client_in(work, clock_);
    std::vector<persons::Person> got;
    std::string error = error_of([&] { got = c.get_cached_people_list(); });
    if (k.error.empty()) {
      EXPECT_EQ(error, "(no error)") << k.label;
      EXPECT_EQ(got, people_of(k.expected)) << k.label;
    } else {
      EXPECT_NE(error.find(k.error), std::string::npos) << k.label << ": " << error;
    }
    EXPECT_EQ(sandbox_->count("people"), k.downloads ? 1 : 0) << k.label;
    EXPECT_EQ(sandbox_->count("start"), k.downloads ? 2 : 0) << k.label;  // the sign-in's
    auto info = logs_.messages(spdlog::level::info, "tidewell::church");
    EXPECT_TRUE(std::find(info.begin(), info.end(), k.downloads ? "Cache miss" : "Cache hit") != info.end()) << k.label;
    const fs::path written = work.path() / "people_lists" / (std::to_string(now_) + ".json");
    if (k.downloads) {
      EXPECT_EQ(read_file(written), cache_text(kServedPersons)) << k.label;
      EXPECT_EQ(read_file(work.path() / "people_lists" / k.file), k.content) << k.label;
    }
  }
}

TEST_F(PeopleListService, AHeldTokenThatCannotBeSentAsAHeaderCountsAsAFailedRequest) {
  // A token file ending in a line feed still decodes (the feed lies outside the claims), but
  // the line feed must never reach the request: the attempt fails and a sign-in follows.
  std::string stored;
  {
    ChurchClient c = signed_in_client();
    stored = c.held_token()->token;
  }
  work_.write("bearer.token", stored + "\nX-Injected: 1");
  ChurchClient c = client();
  ASSERT_TRUE(c.held_token().has_value());
  sandbox_->reset();
  logs_.clear();
  EXPECT_EQ(c.get_people_list(), people_of(kServedPersons));
  EXPECT_EQ(warnings(), std::vector<std::string>{"Getting the people list failed at the request"});
  EXPECT_EQ(sandbox_->count("authtoken"), 1);
  json people = sandbox_->requests("people");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_FALSE(people[0]["headers"].contains("X-Injected"));
  EXPECT_EQ(people[0]["headers"]["Authorization"], "Bearer " + c.held_token()->token);
}

TEST_F(PeopleListService, AClockBeforeTheEpochIsRefused) {
  for (auto offset : {std::chrono::milliseconds(-500), std::chrono::milliseconds(-86400000)}) {
    clock::FixedClock early{clock::Instant{} + offset};
    ChurchClient c = client_in(work_, early);
    std::string error = error_of([&] { c.get_cached_people_list(); });
    EXPECT_EQ(error.rfind("Your clock is wrong", 0), 0u) << offset.count() << ": " << error;
    EXPECT_EQ(sandbox_->count("start"), 0);
  }
}

// ---------------------------------------------------------------------------------------
// Timelines

TEST_F(TimelineService, TimelineFailingEveryTimeRecoversBetweenThreeRequests) {
  struct Case {
    std::string kind;
    std::string warning;
    std::string cause;
  };
  const Case cases[] = {
      {"not_json", "Getting the timeline events list failed at JSON parse", "not valid JSON at byte 1"},
      {"reset", "Getting the timeline events list failed at the request", "error sending request for url"}};
  const persons::Person ana = testing::read_people(kServedPersons).front();
  for (const auto& k : cases) {
    ChurchClient c = signed_in_client();
    clock_.set(clock_.now() + std::chrono::minutes(2));  // as in the people-list case
    arm("timeline", k.kind, 10);
    const std::string shown = error_of([&] { c.get_person_timeline(ana); });
    EXPECT_EQ(shown.rfind("Max tries exceeded\n\nCaused by:\n", 0), 0u) << k.kind << ": " << shown;
    EXPECT_NE(shown.find(k.cause), std::string::npos) << k.kind << ": " << shown;
    std::vector<std::string> sequence;
    for (const auto& e : endpoints_of(sandbox_->requests()))
      if (e == "timeline" || e == "authtoken") sequence.push_back(e);
    // No sign-in after the last failure (nothing would use it), nor right after a sign-in.
    if (k.kind != "reset") {  // see the people-list case
      EXPECT_EQ(sequence, (std::vector<std::string>{"timeline", "authtoken", "timeline", "timeline"}));
    }
    EXPECT_EQ(sandbox_->count("authtoken"), 1) << k.kind;
    EXPECT_EQ(warnings(), std::vector<std::string>(3, k.warning)) << k.kind;
    EXPECT_EQ(sandbox_->count("people"), 0) << k.kind;
    EXPECT_TRUE(c.held_token().has_value()) << k.kind;
  }
}

// Right after a sign-in, another would likely fail the same way and only spend the account's
// sign-ins: failed requests are asked again after a pause, with no sign-in at all.
TEST_F(TimelineService, FailuresRightAfterASignInArePausedNotSignedInAgain) {
  const persons::Person ana = testing::read_people(kServedPersons).front();
  ChurchClient c = signed_in_client();
  arm("timeline", "not_json", 2);
  const clock::Instant before = clock_.now();
  EXPECT_EQ(c.get_person_timeline(ana).size(), kTimeline.size());
  EXPECT_EQ(sandbox_->count("timeline"), 3);
  EXPECT_EQ(sandbox_->count("authtoken"), 0);
  // The pauses, 1 s after the first failure and 2 s after the second, are the client's clock's.
  EXPECT_EQ(clock_.now() - before, std::chrono::seconds(3));

  arm("people", "error", 10);
  const std::string shown = error_of([&] { c.get_people_list(); });
  EXPECT_EQ(shown.rfind("Max tries exceeded\n\nCaused by:\n", 0), 0u) << shown;
  EXPECT_EQ(sandbox_->count("people"), 3);
  EXPECT_EQ(sandbox_->count("authtoken"), 0);
}

TEST_F(TimelineService, TimelineAnswers) {
  const persons::Person ana = testing::read_people(kServedPersons).front();
  struct Case {
    std::string label;
    std::string fault;  // armed for one call, or empty
    size_t requests;
    size_t events;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"good", "", 1, 2, {}},
      {"one failure then success", "not_json", 2, 2, {"Getting the timeline events list failed at JSON parse"}},
      // A JSON refusal is retried after a new sign-in rather than read as an empty timeline.
      {"object instead of array",
       "object",
       2,
       2,
       {"Getting the timeline events list failed: the response holds no timeline"}},
  };
  for (const auto& k : cases) {
    ChurchClient c = signed_in_client();
    clock_.set(clock_.now() + std::chrono::minutes(2));  // long enough after it to sign in again
    if (!k.fault.empty()) arm("timeline", k.fault, 1);
    std::vector<persons::TimelineEvent> events = c.get_person_timeline(ana);
    EXPECT_EQ(events.size(), k.events) << k.label;
    if (k.events == 2) {
      EXPECT_EQ(events, testing::read_timeline(kTimeline)) << k.label;
    }
    EXPECT_EQ(sandbox_->count("timeline"), static_cast<int>(k.requests)) << k.label;
    EXPECT_EQ(sandbox_->count("authtoken"), static_cast<int>(k.requests - 1)) << k.label;
    EXPECT_EQ(warnings(), k.warnings) << k.label;
    auto info = logs_.messages(spdlog::level::info, "tidewell::church");
    EXPECT_EQ(info.front(), "Getting timeline for p-1") << k.label;
    EXPECT_EQ(info.back(), "Received " + std::to_string(k.events) + " timeline events from referral manager")
        << k.label;
  }
}

TEST_F(TimelineService, TimelineCarriesTheSessionCookiesButNoBearerToken) {
  ChurchClient c = signed_in_client();
  ASSERT_TRUE(c.held_token().has_value());
  c.get_person_timeline(testing::read_people(kServedPersons).front());
  json requests = sandbox_->requests("timeline");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], "/services/progress/timeline/p-1");
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization")) << requests[0]["headers"];
  ASSERT_TRUE(requests[0]["headers"].contains("Cookie"));
  EXPECT_NE(requests[0]["headers"]["Cookie"].get<std::string>().find("tw_session="), std::string::npos);
}

}  // namespace
}  // namespace tidewell::service
