/*
 * Starts the sandbox server as a child process, takes its settings from a pipe and from then on
 * talks to it over HTTP. The constructor returns only once READY and all four settings have
 * arrived, so the control methods use control_origin_ without checking it. They all go through
 * control(), which turns a failed request or a status other than 200 into an exception. stop()
 * ends the child and keeps its status for later calls.
 */
#include "sandbox.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "programs.hpp"

namespace tidewell::testing {
namespace {

// An exit with 3 gives 3, an end by SIGTERM (15) gives 143. Real results are never negative, which
// leaves -1 free to mean that there is no status.
int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Waits up to `limit` for `pid`; returns its status, or -1 when it is still running.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    // The child is looked at before the clock, so one that has already ended is found even with a
    // limit of 0.
    pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) return status_of(raw);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Sandbox::Sandbox(SandboxOptions options) : options_(std::move(options)) {
  // The sandbox drops connections on request; writing to one must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args = {
      TIDEWELL_SANDBOX_BINARY, "serve",      "--dir",          dir_.path().string(), "--user",
      options_.user,           "--password", options_.password};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test process
    // If the parent died before prctl() took effect, no signal would ever come; the changed parent
    // number shows that case.
    if (getppid() != parent) _exit(125);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this copy closed, the read below returns 0 as soon as the child exits early, rather than
  // waiting out the time limit.
  close(out[1]);

  std::string text;
  bool ready = false;
  auto deadline = std::chrono::steady_clock::now() + options_.ready_timeout;
  while (!ready) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the check of the deadline, which decides
    // whether to go on.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // READY has to be a whole line, at the very start or after a line break, so "STATE=READY\n"
    // does not count. The joined text is searched because a line may arrive in two reads.
    ready = text.find("\nREADY\n") != std::string::npos || text.rfind("READY\n", 0) == 0;
  }
  close(out[0]);
  if (!ready) {
    // A constructor that throws gets no destructor call, so the child has to be ended and reaped
    // here.
    stop();
    throw std::runtime_error("tidewell-sandbox did not become ready; its output:\n" + text);
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    // When no line break is left, `end` is npos: substr() has taken the rest, and moving to the
    // size ends the loop.
    pos = end == std::string::npos ? text.size() : end + 1;
    // Splits at the first '=', so a value may hold more of them: "CONTROL=a=b" gives the value
    // "a=b". Lines without one, such as READY, are passed over, and so are unknown keys.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "SERVICE_ORIGIN")
      service_origin_ = value;
    else if (key == "IDENTITY_ORIGIN")
      identity_origin_ = value;
    else if (key == "CONTROL")
      control_origin_ = value;
    else if (key == "SSL_CERT_FILE")
      ca_file_ = value;
  }
  if (service_origin_.empty() || identity_origin_.empty() || control_origin_.empty() || ca_file_.empty()) {
    stop();
    throw std::runtime_error("tidewell-sandbox printed incomplete settings:\n" + text);
  }
}

Sandbox::~Sandbox() { stop(); }

int Sandbox::stop() {
  // pid_ is -1 after the first stop, so the destructor can follow an explicit call without
  // signalling a process number that may have been given to another process.
  if (pid_ <= 0) return exit_status_;
  kill(pid_, SIGTERM);
  int status = wait_for(pid_, std::chrono::seconds(5));
  // A negative status means that SIGTERM did not end it within five seconds. SIGKILL cannot be
  // caught, so the wait that follows needs no limit.
  if (status < 0) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    status = status_of(raw);
  }
  pid_ = -1;
  exit_status_ = status;
  return status;
}

std::map<std::string, std::string> Sandbox::env() const {
  // OpenSSL reads SSL_CERT_FILE and the curl tool CURL_CA_BUNDLE, so the same file goes under both
  // names. User and password are the ones the sandbox was started with.
  return {{"SERVICE_ORIGIN", service_origin_},  {"IDENTITY_ORIGIN", identity_origin_},
          {"SSL_CERT_FILE", ca_file_.string()}, {"CURL_CA_BUNDLE", ca_file_.string()},
          {"CHURCH_USERNAME", options_.user},   {"CHURCH_PASSWORD", options_.password}};
}

nlohmann::json Sandbox::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
  httplib::Client client(control_origin_);
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(120, 0);
  // Any method other than "GET" is sent as a POST, and a GET drops the body. A null body goes out
  // as an empty string, not as the JSON text "null".
  httplib::Result res = method == "GET"
                            ? client.Get(path.c_str())
                            : client.Post(path.c_str(), body.is_null() ? "" : body.dump(), "application/json");
  if (!res) throw std::runtime_error("sandbox control " + path + ": " + httplib::to_string(res.error()));
  if (res->status != 200) throw std::runtime_error("sandbox control " + path + " refused: " + res->body);
  return nlohmann::json::parse(res->body);
}

nlohmann::json Sandbox::load_mission(const nlohmann::json& fixture) { return control("POST", "/mission", fixture); }

nlohmann::json Sandbox::generate_mission(const nlohmann::json& options) {
  return control("POST", "/generate", options);
}

nlohmann::json Sandbox::mission_summary() { return control("GET", "/mission"); }

void Sandbox::inject_fault(const SandboxFault& fault) {
  control("POST", "/faults",
          {{"endpoint", fault.endpoint},
           {"kind", fault.kind},
           {"count", fault.count},
           {"delay_ms", fault.delay_ms},
           {"hops", fault.hops},
           {"bytes", fault.bytes},
           {"skip", fault.skip},
           {"first_per_target", fault.first_per_target}});
}

std::map<std::string, int> Sandbox::counters() { return control("GET", "/counters").get<std::map<std::string, int>>(); }

int Sandbox::count(const std::string& endpoint) {
  auto all = counters();
  auto it = all.find(endpoint);
  // An unknown name throws instead of counting as 0, so a misspelt endpoint cannot pass for one
  // that was never called.
  if (it == all.end()) throw std::runtime_error("no sandbox endpoint named " + endpoint);
  return it->second;
}

nlohmann::json Sandbox::requests(const std::string& endpoint) {
  // An empty name asks for the requests without a filter. Any other goes into the query unencoded,
  // so it must hold no character with a meaning there, such as '&'.
  return control("GET", endpoint.empty() ? "/requests" : "/requests?endpoint=" + endpoint);
}

void Sandbox::reset() { control("POST", "/reset"); }

void Sandbox::set_start_charset(const std::string& charset) { control("POST", "/start-page", {{"charset", charset}}); }

void Sandbox::revoke() { control("POST", "/revoke"); }

// If the reply lacks these keys, the lookup yields null and get<int>() throws; no made-up 0 is
// returned.
int Sandbox::timeline_in_flight_max() { return control("GET", "/in_flight")["timeline"]["max"].get<int>(); }

nlohmann::json Sandbox::issued() { return control("GET", "/issued"); }

}  // namespace tidewell::testing
