#pragma once
// Starts the built tidewell-sandbox for one test on free loopback ports in a fresh directory,
// waits until it is ready, steers it through its control API and stops it on destruction.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

#include "temp_dir.hpp"

namespace tidewell::testing {

struct SandboxOptions {
  std::string user = "elder.demo";
  std::string password = "sandbox-password";
  std::vector<std::string> args;  // further `serve` options, e.g. {"--persons", "20"}
  std::chrono::milliseconds ready_timeout{30000};
};

struct SandboxFault {
  std::string endpoint;  // start, introspect, identify, answer, idp_callback, callback,
                         // authtoken, people, timeline
  std::string kind;      // reset, slow, not_json, error, cut, stall, bad_utf8, huge; redirects,
                         // no_token (start); refuse (answer); no_token, token_no_dot,
                         // token_number (authtoken); object (timeline). See sandbox/ledger.hpp.
  int count = 1;
  int delay_ms = 0;  // slow: before answering; stall: how long the cut body stalls
  int hops = 0;
  std::uint64_t bytes = 0;        // huge: the body's length (0: 512 MiB)
  int skip = 0;                   // calls answered normally before the fault's calls begin
  bool first_per_target = false;  // instead of `count`: each target's first call, while armed
};

class Sandbox {
 public:
  // Starts the sandbox and waits for its READY line. Throws std::runtime_error when it does
  // not start or is not ready within options.ready_timeout.
  explicit Sandbox(SandboxOptions options = {});
  // Stops the sandbox (SIGTERM, then SIGKILL after five seconds) and reaps it.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& service_origin() const { return service_origin_; }    // https://localhost:P
  const std::string& identity_origin() const { return identity_origin_; }  // https://127.0.0.1:P
  const std::string& control_origin() const { return control_origin_; }    // http://127.0.0.1:P
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // SERVICE_ORIGIN, IDENTITY_ORIGIN, SSL_CERT_FILE, CURL_CA_BUNDLE (both the CA file),
  // CHURCH_USERNAME and CHURCH_PASSWORD for a tidewell child process.
  std::map<std::string, std::string> env() const;

  // Control calls; each throws std::runtime_error when the sandbox refuses or cannot be reached.
  // Serves the fixture {"missionId"?, "persons" | "peopleResponse", "timelines"?}; returns
  // the new mission summary.
  nlohmann::json load_mission(const nlohmann::json& fixture);
  // Regenerates the mission ({"seed", "persons", "zones", "candidates", "missionId"}).
  nlohmann::json generate_mission(const nlohmann::json& options);
  nlohmann::json mission_summary();
  void inject_fault(const SandboxFault& fault);
  std::map<std::string, int> counters();
  int count(const std::string& endpoint);
  // The logged requests ("endpoint", "method", "target", "headers", "body"), of one endpoint
  // or, for "", of all.
  nlohmann::json requests(const std::string& endpoint = "");
  // The most timeline requests that were being answered at one moment since the start or the
  // last reset().
  int timeline_in_flight_max();
  // Clears counters, request log, faults and the in-flight maximum.
  void reset();
  // Forgets every session and bearer token the sandbox has issued.
  void revoke();
  // Serves the start page in `charset` with non-ASCII letters in its state tokens ("utf-8":
  // the plain page).
  void set_start_charset(const std::string& charset);
  // Every secret the sandbox has handed out: {"state_tokens", "state_handles", "codes",
  // "cookies", "tokens"}, each an array of strings.
  nlohmann::json issued();
  // Stops the sandbox now; returns its exit status (128 + signal when killed).
  int stop();

 private:
  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

  SandboxOptions options_;
  TempDir dir_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::string service_origin_, identity_origin_, control_origin_;
  std::filesystem::path ca_file_;
};

}  // namespace tidewell::testing
