/*
 * Runs the client in-process against one sandbox that a whole suite shares. The suite's set-up
 * starts it, and each test's set-up clears it and then loads the small mission. client_in() hands
 * the sandbox's origins and CA file to a ChurchClient, together with a workspace that the fixture
 * owns.
 */
#include "sandbox_client.hpp"

#include <cstdlib>
#include <fstream>

#include "people.hpp"
#include "lib/error.hpp"

namespace tidewell::testing {

using nlohmann::json;

json served_person(const std::string& guid, const std::string& first_name, std::uint64_t mission) {
  return ServedPerson{guid, first_name, 1700000000000, 10, 1, 5, "North", "Harbour", 7, mission}.json();
}

const json kServedPersons =
    json::array({served_person("p-1", "Ana"), served_person("p-2", "Ben"), served_person("p-3", "Cai")});
const json kTimeline =
    json::array({{{"timelineItemType", "CONTACT"}, {"itemDate", 1700000100000}, {"eventStatus", true}},
                 {{"timelineItemType", "TEACHING"}, {"itemDate", 1700000200000}}});

std::vector<persons::Person> people_of(const json& persons_array) { return read_people(persons_array); }

std::vector<std::string> endpoints_of(const json& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r["endpoint"].get<std::string>());
  return out;
}

std::filesystem::perms mode(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

Sandbox* SandboxClientTest::sandbox_ = nullptr;

void SandboxClientTest::SetUpTestSuite() { sandbox_ = new Sandbox(); }

void SandboxClientTest::TearDownTestSuite() {
  delete sandbox_;
  sandbox_ = nullptr;
}

void SandboxClientTest::SetUp() {
  // Cleared before the load, so a fault that an earlier test left armed is gone by then. The
  // mission is loaded anew because a test may have put another in its place.
  sandbox_->reset();
  sandbox_->load_mission({{"persons", kServedPersons}, {"timelines", {{"p-1", kTimeline}}}});
}

service::ChurchClient SandboxClientTest::client(const std::string& password) {
  return client_in(work_, clock_, password);
}

service::ChurchClient SandboxClientTest::client_in(const TempDir& work, const clock::Clock& clock,
                                                   const std::string& password) {
  service::Connection connection{.origins = origins::Origins{sandbox_->service_origin(), sandbox_->identity_origin()},
                                 .certificates = settings::Certificates{sandbox_->ca_file().string(), {}, {}}};
  // push_back on a deque leaves references to its other elements valid, so a second client in the
  // same test does not disturb the workspace given to the first; a vector might move it.
  workspaces_.push_back(workspace::Workspace::open(work.path()));
  return service::ChurchClient::create({"elder.demo", password}, std::move(connection), workspaces_.back(), clock);
}

service::ChurchClient SandboxClientTest::signed_in_client() {
  service::ChurchClient c = client();
  c.login();
  // This drops armed faults as well as the counts of the login's own requests, so arm() has to be
  // called after signed_in_client(), not before it.
  sandbox_->reset();
  logs_.clear();
  return c;
}

void SandboxClientTest::arm(const std::string& endpoint, const std::string& kind, int count) {
  sandbox_->inject_fault(SandboxFault{endpoint, kind, count});
}

std::vector<std::string> SandboxClientTest::warnings() const {
  return logs_.messages(spdlog::level::warn, "tidewell::church");
}

}  // namespace tidewell::testing
