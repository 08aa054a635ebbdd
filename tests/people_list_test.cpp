/*
 * Covers the on-disk cache of persons, whose file names carry the time of writing in seconds. One
 * half places files with chosen names in a temporary directory and asks find_fresh_cache_file
 * whether one is usable at a fixed time; the other writes a cache file and reads it back through
 * Person::parse_lossy.
 */
#include "people_list.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "temp_dir.hpp"

namespace tidewell::church {
namespace {

// A fixed clock passed as an argument makes the boundary cases exact, with no dependence on the
// real time.
constexpr std::uint64_t kNow = 1'700'000'000;

std::string n(std::uint64_t seconds) { return std::to_string(seconds); }

TEST(FindFreshCacheFile, WindowIsStrictlyLessThanAnHourAndNeverInTheFuture) {
  struct Case {
    std::uint64_t seconds;
    bool hit;
  };
  // An age of 3599 seconds is a hit and 3600 a miss. A name one second ahead of the clock is also
  // a miss.
  const Case cases[] = {{kNow, true}, {kNow - 3599, true}, {kNow - 3600, false}, {kNow + 1, false}, {0, false}};
  for (const Case& c : cases) {
    testing::TempDir dir;
    dir.write(n(c.seconds) + ".json", "{}");
    EXPECT_EQ(find_fresh_cache_file(dir.path(), kNow).has_value(), c.hit) << c.seconds;
  }
}

TEST(FindFreshCacheFile, NameRules) {
  std::string fresh = n(kNow - 10);
  struct Case {
    std::string name;
    bool hit;
  };
  // What counts is the number before the first dot; the rest may be anything, but a dot must
  // follow. A leading plus is allowed, while a minus, a space or a dot is not. The row of twenty
  // nines exceeds 64 bits and is a miss, not an error.
  const Case cases[] = {
      {fresh + ".bak", true},   {fresh + ".x.json", true}, {"+" + fresh + ".json", true},
      {"abc.json", false},      {fresh, false},            {"-" + fresh + ".json", false},
      {" " + fresh + ".json", false}, {"99999999999999999999.json", false}, {"." + fresh + ".json", false},
      {"." + fresh + ".json.k3J9dQx0LmZa.tmp", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    dir.write(c.name, "{}");
    EXPECT_EQ(find_fresh_cache_file(dir.path(), kNow).has_value(), c.hit) << c.name;
  }
}

TEST(FindFreshCacheFile, DirectoriesAndSymlinksAreNotCacheFiles) {
  testing::TempDir dir;
  // Both names are fresh enough to match, so the kind of entry alone decides.
  std::filesystem::create_directory(dir.path() / (n(kNow) + ".json"));
  auto target = dir.write("elsewhere/file", "{}");
  std::filesystem::create_symlink(target, dir.path() / (n(kNow - 1) + ".json"));
  EXPECT_FALSE(find_fresh_cache_file(dir.path(), kNow).has_value());
}

TEST(FindFreshCacheFile, MissingDirectoryIsAnError) {
  testing::TempDir dir;
  // An absent directory is told apart from an empty one: it throws instead of returning no value.
  EXPECT_THROW(find_fresh_cache_file(dir.path() / "absent", kNow), Error);
}

TEST(WriteCacheFile, CompactPersonsObjectThatReadsBack) {
  testing::TempDir dir;
  persons::Person p{"guid-1", "Ann", persons::ZuzedaziStatus::Code20, persons::PersonStatus::Code1, 7,
                    3, "Zone A", std::nullopt, "Area 1",
                    persons::Instant{std::chrono::milliseconds{-1500}}};
  // The same person twice shows that duplicates are kept; the empty district must be written as
  // null, and the date lies before 1970.
  write_cache_file(dir.path(), n(kNow) + ".json", {p, p});
  std::string text = dir.read(n(kNow) + ".json");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("{\"persons\":[{\"areaName\":\"Area 1\",\"districtId\":null,", 0), 0u) << text;
  EXPECT_EQ(persons::Person::parse_lossy(nlohmann::json::parse(text)), (std::vector<persons::Person>{p, p}));
  // Nothing else is left in the directory, so no partial file can be taken for a cache file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace tidewell::church
