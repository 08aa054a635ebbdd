#pragma once
// In-process tests of the client against the sandbox: a fixture that starts one sandbox per
// suite and builds clients of it in a fresh working directory, the small mission it serves,
// and the helpers those tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "failure.hpp"
#include "log_capture.hpp"
#include "domain/persons.hpp"
#include "sys/clock.hpp"
#include "sandbox.hpp"
#include "service/church.hpp"
#include "temp_dir.hpp"
#include "store/workspace.hpp"

namespace tidewell::testing {

// A person in the service's form, every member set: mission 14237 unless `mission` says
// otherwise, zone 5 "North", district 7, area "Harbour", assigned at 1700000000000 ms.
nlohmann::json served_person(const std::string& guid, const std::string& first_name, std::uint64_t mission = 14237);

// The mission the fixture loads: Ana (p-1), Ben (p-2) and Cai (p-3); p-1's timeline.
extern const nlohmann::json kServedPersons;
extern const nlohmann::json kTimeline;

// The records `persons_array` reads as.
std::vector<persons::Person> people_of(const nlohmann::json& persons_array);
// The "endpoint" of each of the sandbox's request records, in order.
std::vector<std::string> endpoints_of(const nlohmann::json& requests);
// The permission bits of `path`.
std::filesystem::perms mode(const std::filesystem::path& path);

// One sandbox for the whole suite; each test starts from cleared counters, no faults, the
// mission above, a fresh working directory and log capture at info level.
class SandboxClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // A client of the sandbox in the test's working directory, with the clock at `now_`.
  service::ChurchClient client(const std::string& password = "sandbox-password");
  // Same, with `work` as its working directory and `clock` as its clock.
  service::ChurchClient client_in(const TempDir& work, const clock::Clock& clock,
                                  const std::string& password = "sandbox-password");
  // A client that has signed in; the sandbox's counters and the captured log start afresh after it.
  service::ChurchClient signed_in_client();
  // Makes the sandbox's `endpoint` fail `count` times in the way `kind` names.
  static void arm(const std::string& endpoint, const std::string& kind, int count);
  // The messages of the tidewell::church warnings captured so far.
  std::vector<std::string> warnings() const;

  // The working directories opened for the clients above, which must outlive them.
  std::deque<workspace::Workspace> workspaces_;

  static Sandbox* sandbox_;
  LogCapture logs_;
  TempDir work_;
  // Half a second past a whole second: cache names cut the fraction off.
  const std::uint64_t now_ = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  clock::FixedClock clock_{clock::Instant{std::chrono::seconds(now_) + std::chrono::milliseconds(500)}};
};

}  // namespace tidewell::testing
