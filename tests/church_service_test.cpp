// The client's service operations in process, against real TLS servers: the sign-in, the
// people list with its cache and retries, and timelines. The sandbox plays the service and
// the identity provider; a scripted loopback server answering canned bytes shows the exact
// requests as they go over the wire.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "church.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::church {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Sandbox;
using testing::SandboxFault;
using testing::TempDir;

// ---------------------------------------------------------------------------------------
// Helpers

struct Record {
  spdlog::level::level_enum level;
  std::string logger;
  std::string message;
};

// Keeps every log record of the process while it is installed.
class RecordingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy made under the lock that base_sink holds while it writes, so a test can go
  // through it while other threads log.
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Tests call this after their preparations, so that later comparisons see only what the step
  // under test logged.
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  // The messages of `logger` at `level`, in order.
  std::vector<std::string> messages(spdlog::level::level_enum level, const std::string& logger = "tidewell::church") {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level && r.logger == logger) out.push_back(r.message);
    return out;
  }

 protected:
  // base_sink calls this with mutex_ already held; locking it here again would deadlock.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The message's name and payload are views that are valid only during this call, so both are
    // copied into strings.
    records_.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                        std::string(msg.payload.begin(), msg.payload.end())});
  }
  // Nothing is buffered, but the base class requires the function.
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

// Turns both outcomes into one string, so a test can compare success and failure alike. Only Error
// is caught; another exception goes on to the test framework and fails the test.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.display();
  }
  return "(no error)";
}

// The mask keeps the set-user, set-group and sticky bits as well, so comparing with 0600 also
// rejects a file that has one of those.
fs::perms mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Three bytes become four digits of six bits each. One byte left over gives two digits and "==",
// two give three digits and "=": "ab" is 0x6162, padded to 0x616200, whose digits 24, 22 and 8
// make "YWI=".
std::string standard_base64(const std::string& in) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as a sum because in.size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts a byte of 0x80 or more could be a negative char, and its sign bits would
    // spoil the other two bytes.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    // No mask is needed: v has at most 24 bits, so 6 remain after the shift.
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A person in the service's form, its members already in the cache form's order.
json person(const std::string& guid, const std::string& first_name, std::uint64_t mission = 14237) {
  // The default mission is the one the sandbox's token names, which the sign-in test checks as
  // 14237 and the people request carries in its path.
  return json{{"personGuid", guid},       {"firstName", first_name}, {"zuzedaziStatusId", 10},
              {"personStatusId", 1},      {"missionId", mission},    {"zoneId", 5},
              {"zoneName", "North"},      {"districtId", 7},         {"areaName", "Harbour"},
              {"zuzedaziAssignedDate", 1700000000000}};
}

const json kServedPersons = json::array({person("p-1", "Ana"), person("p-2", "Ben"), person("p-3", "Cai")});
// The second item has no eventStatus, and the timeline tests still expect two events, so the
// member may be absent.
const json kTimeline = json::array({{{"timelineItemType", "CONTACT"}, {"itemDate", 1700000100000}, {"eventStatus", true}},
                                    {{"timelineItemType", "TEACHING"}, {"itemDate", 1700000200000}}});

// Goes through the same from_json as the client, so the lists compare as parsed people and not as
// text.
std::vector<persons::Person> people_of(const json& persons_array) {
  std::vector<persons::Person> out;
  for (const auto& p : persons_array) out.push_back(persons::Person::from_json(p));
  return out;
}

// A cache file's text for `persons_array`.
std::string cache_text(const json& persons_array) {
  json doc = json::object();
  doc["persons"] = persons_array;
  // dump() without arguments writes no white space; tests compare whole cache files with this
  // text, byte for byte.
  return doc.dump();
}

std::vector<std::string> endpoints_of(const json& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r["endpoint"].get<std::string>());
  return out;
}

// "start" occurs twice: the first page load, and the redirect back to "/" after the callback. A
// test that counts "start" therefore expects 2 for one sign-in.
const std::vector<std::string> kSignInEndpoints = {"start", "introspect", "identify", "answer",
                                                   "idp_callback", "callback", "start", "authtoken"};

// ---------------------------------------------------------------------------------------
// A plain HTTP server on a free loopback port that records each request's bytes exactly as
// they arrived and answers with what `respond` returns (a whole HTTP response). One
// connection at a time; every response closes its connection.

struct RawRequest {
  std::string head;  // request line and header lines, CRLF-separated, without the blank line
  std::string body;
  std::string method() const { return head.substr(0, head.find(' ')); }
  // The text between the first two spaces of the request line: "GET /a?b=1 HTTP/1.1" gives
  // "/a?b=1".
  std::string target() const {
    size_t a = head.find(' ') + 1;
    return head.substr(a, head.find(' ', a) - a);
  }
  // The header lines after the request line, in order.
  std::vector<std::string> lines() const {
    // Each turn begins at the CRLF before a line and skips its two characters. The last line has
    // no CRLF after it, so it runs to the end of head; a head with only a request line gives an
    // empty list.
    std::vector<std::string> out;
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      size_t next = head.find("\r\n", at + 2);
      out.push_back(head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2));
      at = next;
    }
    return out;
  }
};

std::string http_response(const std::string& body, const std::string& type = "application/json",
                          const std::string& extra_headers = "", int status = 200) {
  // Each of the extra headers must bring its own CRLF, since they are placed directly before the
  // blank line that ends the head. Connection: close agrees with the server, which closes after
  // one answer.
  return "HTTP/1.1 " + std::to_string(status) + " Scripted" + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers +
         "\r\n" + body;
}

class ScriptedServer {
 public:
  using Respond = std::function<std::string(const RawRequest&)>;

  explicit ScriptedServer(Respond respond) : respond_(std::move(respond)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero, so the system picks a free one, and getsockname() then
    // reports which. The socket listens before the constructor returns, so a client may connect
    // right away.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    // Started in the body, when every member exists, including the mutex and the list declared
    // after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    // The loop sees the flag within one poll period. The socket is closed only after the join, so
    // the thread never polls a descriptor that is already closed.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  // A copy under the lock, because the server thread may be adding a request meanwhile.
  std::vector<RawRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The one recorded request to `target` (path and query); fails the test when there is not one.
  RawRequest request_to(const std::string& target) {
    std::vector<RawRequest> found;
    for (const auto& r : requests())
      if (r.target() == target) found.push_back(r);
    // Does not stop the test: with no match an empty request is returned, so the caller's
    // comparisons fail instead of reading a missing element.
    EXPECT_EQ(found.size(), 1u) << target;
    return found.empty() ? RawRequest{} : found.front();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 50 ms at a time; a blocking accept would leave the destructor's join waiting
      // for one more client.
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // A client that goes silent makes read() fail after five seconds, so it cannot hold the
      // server thread forever.
      timeval limit{5, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      handle(conn);
      ::close(conn);
    }
  }

  // Reads the head up to its blank line, then the body up to the announced length, records the
  // request, and only then asks respond_ for the answer. A connection that ends or times out
  // before that is dropped without a record.
  void handle(int conn) {
    std::string data;
    char buf[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    // The reads may already have gone past the blank line; what follows its four characters is the
    // beginning of the body.
    RawRequest request{data.substr(0, head_end), data.substr(head_end + 4)};
    // Stays zero without a Content-Length header, so a GET is answered without waiting for a body.
    size_t length = 0;
    for (const auto& line : request.lines()) {
      // Header names ignore case, so a lower-case copy is compared. The prefix is 15 characters
      // long, and stoul skips the space that may follow it.
      std::string lower = line;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
    }
    while (request.body.size() < length) {
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return;
      request.body.append(buf, static_cast<size_t>(n));
    }
    {
      // Recorded before the answer is sent, so a test whose client has its response is sure to
      // find the request. The lock is released before respond_ runs.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::string response = respond_(request);
    // One write may take only part of a long response, so the rest is sent in further turns.
    for (size_t sent = 0; sent < response.size();) {
      ssize_t n = ::write(conn, response.data() + sent, response.size() - sent);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // Called on the server's thread: variables it captures by reference must be set before the first
  // request comes in.
  Respond respond_;
  int fd_ = -1;
  int port_ = 0;
  // Set by the thread that destroys the server and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<RawRequest> requests_;
};

// ---------------------------------------------------------------------------------------
// Fixtures

class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The info level is needed because several tests compare the info messages of a whole
    // operation.
    log::setup(std::string("info"), log::Colour::Never);
    log::add_sink(sink_);
  }
  void TearDown() override {
    // The sink is taken out before logging is set up anew, so records of a later test do not reach
    // this one.
    log::remove_sink(sink_);
    log::setup(std::nullopt, log::Colour::Never);
  }
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

// One sandbox for the whole suite; each test starts from cleared counters, no faults, the
// small mission above and a fresh working directory.
class ServiceTest : public LogCapture {
 protected:
  // Held in a static pointer because the framework builds a new fixture object for each test,
  // while the sandbox must last for the whole suite.
  static void SetUpTestSuite() { sandbox_ = new Sandbox(); }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }

  // Replaces the base version, which must therefore be called here, or no sink would be installed.
  void SetUp() override {
    LogCapture::SetUp();
    sandbox_->reset();
    sandbox_->load_mission({{"persons", kServedPersons}, {"timelines", {{"p-1", kTimeline}}}});
  }

  // A client of the sandbox in the test's working directory, with the clock at `now`.
  ChurchClient client(const std::string& password = "sandbox-password") {
    // The HTTP client takes its CA bundle from the environment when it is built.
    ::setenv("CURL_CA_BUNDLE", sandbox_->ca_file().c_str(), 1);
    // The client reads the working directory when it is created, so a token or cache file meant to
    // be found must be written before this call.
    return ChurchClient::create(env::Env{"elder.demo", password, work_.path().string()},
                                origins::Origins{sandbox_->service_origin(), sandbox_->identity_origin()}, clock_);
  }
  // A client that has signed in; the sandbox's counters and log start afresh after it.
  ChurchClient signed_in_client() {
    ChurchClient c = client();
    c.login();
    // Keeps the mission and the session: tests that begin with this client are served the loaded
    // people and timeline without another sign-in. Faults must be armed after this call, because
    // the reset clears them.
    sandbox_->reset();
    sink_->clear();
    return c;
  }
  static void arm(const std::string& endpoint, const std::string& kind, int count) {
    // The fault applies to the next count requests to that endpoint, after which the endpoint
    // answers normally again.
    sandbox_->inject_fault(SandboxFault{endpoint, kind, count});
  }
  std::vector<std::string> warnings() { return sink_->messages(spdlog::level::warn); }

  static Sandbox* sandbox_;
  // A new directory for each test, so no token, cookie or cache file is carried over.
  TempDir work_;
  // Half a second past a whole second: cache names cut the fraction off.
  const std::uint64_t now_ = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  clock::FixedClock clock_{clock::Instant{std::chrono::seconds(now_) + std::chrono::milliseconds(500)}};
};

Sandbox* ServiceTest::sandbox_ = nullptr;

// ---------------------------------------------------------------------------------------
// Sign-in

TEST_F(ServiceTest, SignInWritesOwnerOnlyFilesAndHoldsTheIssuedToken) {
  // Creating the client already makes cookies.json, whose mode is changed below without writing it
  // first. The stale token is written after the creation, so the client does not load it.
  ChurchClient c = client();
  // Files left with wider modes are narrowed by the sign-in.
  work_.write("bearer.token", "stale");
  fs::permissions(work_.path() / "bearer.token", fs::perms(0644));
  fs::permissions(work_.path() / "cookies.json", fs::perms(0644));
  // Drops what creating the client logged, so that the list compared below begins with the
  // sign-in.
  sink_->clear();

  bearer::BearerToken token = c.login();

  ASSERT_TRUE(c.bearer_token.has_value());
  EXPECT_EQ(c.bearer_token->token, token.token);
  EXPECT_EQ(read_file(work_.path() / "bearer.token"), token.token);
  EXPECT_EQ(token.claims.missionId, 14237u);
  EXPECT_EQ(mode(work_.path() / "bearer.token"), fs::perms(0600));
  EXPECT_EQ(mode(work_.path() / "cookies.json"), fs::perms(0600));
  const std::string cookies = read_file(work_.path() / "cookies.json");
  for (const char* name : {"tw_visit=", "idx_tx=", "idx_session=", "tw_session=", "tw_locale="})
    EXPECT_NE(cookies.find(std::string("{\"raw_cookie\":\"") + name), std::string::npos) << name;

  // The whole list in order: adding, dropping or rewording an info message of the sign-in changes
  // this expectation.
  EXPECT_EQ(sink_->messages(spdlog::level::info),
            (std::vector<std::string>{"Logging into referral manager", "Loading the initial login page",
                                      "Trading the token for the state handle", "Sending the username",
                                      "Sending the password", "Getting the success href",
                                      "Redirecting to " + sandbox_->service_origin() + "/auth/callback",
                                      "Redirecting to " + sandbox_->service_origin() + "/",
                                      "Getting the bearer token", "Saving cookies", "Saving bearer token"}));
  EXPECT_EQ(endpoints_of(sandbox_->requests()), kSignInEndpoints);

  // The sandbox accepts only tokens it issued: the people list it serves proves the token.
  EXPECT_EQ(c.get_people_list(), people_of(kServedPersons));
  json people = sandbox_->requests("people");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]["headers"]["Authorization"], "Bearer " + token.token);
  // The mission in the path comes from the claims of the token, not from the environment.
  EXPECT_EQ(people[0]["target"], "/services/people/mission/14237?includeDroppedPersons=true");
}

TEST_F(ServiceTest, SignInRequestsCarryTheExactBodiesAndHeaders) {
  ChurchClient c = client();
  c.login();
  const std::string handle = "02[A-Za-z0-9_-]{40}";
  struct Expected {
    std::string endpoint;
    // Matched with regex_match, which must cover the whole body, so white space and member order
    // count too. Only the introspect body has a space after its colon.
    std::string body_pattern;
  };
  const Expected expected[] = {
      // The start page's token is a random text that holds every escaped character.
      {"introspect", R"(\{"stateToken": "02\.[A-Za-z0-9_-]{14}-[A-Za-z0-9]{10}_[A-Za-z0-9_-]{10}/[A-Za-z0-9_-]{8}\+[A-Za-z0-9]{6}="\})"},
      {"identify", R"(\{"identifier":"elder\.demo","stateHandle":")" + handle + R"("\})"},
      {"answer", R"(\{"credentials":\{"passcode":"sandbox-password"\},"stateHandle":")" + handle + R"("\})"},
  };
  for (const auto& e : expected) {
    json requests = sandbox_->requests(e.endpoint);
    ASSERT_EQ(requests.size(), 1u) << e.endpoint;
    const json& r = requests[0];
    EXPECT_EQ(r["method"], "POST") << e.endpoint;
    EXPECT_TRUE(std::regex_match(r["body"].get<std::string>(), std::regex(e.body_pattern)))
        << e.endpoint << ": " << r["body"];
    EXPECT_EQ(r["headers"]["Content-Type"], "application/json") << e.endpoint;
    EXPECT_EQ(r["headers"]["Accept"], "application/json") << e.endpoint;
    EXPECT_EQ(r["headers"]["User-Agent"], http::kUserAgent) << e.endpoint;
  }
  json authtoken = sandbox_->requests("authtoken");
  ASSERT_EQ(authtoken.size(), 1u);
  EXPECT_EQ(authtoken[0]["headers"]["Accept"], "application/json");
  // The token request has no body, so it names no content type.
  EXPECT_FALSE(authtoken[0]["headers"].contains("Content-Type"));
}

// Covers a wrong password and a correct one refused by an armed fault. In both, the sign-in ends
// at the password step: the callback is not requested, no token is held or written, and nothing is
// cached.
TEST_F(ServiceTest, RefusedPasswordFailsTheSignInWithoutAPeopleListRequest) {
  struct Case {
    std::string label;
    std::string password;
    bool refuse;
  };
  const Case cases[] = {{"wrong password", "not-the-password", false}, {"refused answer", "sandbox-password", true}};
  for (const auto& k : cases) {
    // A directory for each case, so files left by one cannot influence the checks of the next.
    TempDir dir;
    sandbox_->reset();
    if (k.refuse) arm("answer", "refuse", 1);
    ::setenv("CURL_CA_BUNDLE", sandbox_->ca_file().c_str(), 1);
    ChurchClient c = ChurchClient::create(env::Env{"elder.demo", k.password, dir.path().string()},
                                          origins::Origins{sandbox_->service_origin(), sandbox_->identity_origin()},
                                          clock_);
    // With no cache and no token, asking for the list leads to a sign-in, so its failure surfaces
    // through this call.
    std::string error = error_of([&] { c.get_cached_people_list(); });
    // A good answer carries a "success" object with the link to follow; the error must mention
    // that word.
    EXPECT_NE(error.find("success"), std::string::npos) << k.label << ": " << error;
    EXPECT_EQ(sandbox_->count("answer"), 1) << k.label;
    EXPECT_EQ(sandbox_->count("idp_callback"), 0) << k.label;
    EXPECT_EQ(sandbox_->count("people"), 0) << k.label;
    EXPECT_FALSE(c.bearer_token.has_value()) << k.label;
    EXPECT_FALSE(fs::exists(dir.path() / "bearer.token")) << k.label;
    EXPECT_EQ(read_file(dir.path() / "cookies.json"), "") << k.label;
    // is_empty() throws for a path that does not exist, so this also shows that the directory was
    // created.
    EXPECT_TRUE(fs::is_empty(dir.path() / "people_lists")) << k.label;
  }
}

// Two kinds of failure are told apart here. A missing or non-string token is refused before
// anything is written; a string that cannot be decoded is saved first and refused afterwards,
// while the client goes on holding its earlier token.
TEST_F(ServiceTest, TokenResponsesWithoutAUsableToken) {
  ChurchClient c = signed_in_client();
  // A copy, because the sign-ins below work on the client that holds the original.
  const bearer::BearerToken before = *c.bearer_token;
  const std::string file_before = read_file(work_.path() / "bearer.token");

  for (const char* kind : {"no_token", "token_number"}) {
    arm("authtoken", kind, 1);
    EXPECT_EQ(error_of([&] { c.login(); }), "No token in response json") << kind;
    EXPECT_EQ(read_file(work_.path() / "bearer.token"), file_before) << kind;
  }

  // A token without a full stop is written to both files, then refused.
  arm("authtoken", "token_no_dot", 1);
  // Removed so that finding it afterwards proves the failing sign-in wrote it.
  fs::remove(work_.path() / "cookies.json");
  EXPECT_EQ(error_of([&] { c.login(); }), "Bearer token doesn't contain enough sections");
  const std::string written = read_file(work_.path() / "bearer.token");
  EXPECT_TRUE(std::regex_match(written, std::regex("[A-Za-z0-9]{40}"))) << written;
  EXPECT_EQ(mode(work_.path() / "bearer.token"), fs::perms(0600));
  EXPECT_NE(read_file(work_.path() / "cookies.json").find("tw_session="), std::string::npos);
  EXPECT_EQ(mode(work_.path() / "cookies.json"), fs::perms(0600));
  ASSERT_TRUE(c.bearer_token.has_value());
  // The file now holds the refused token while memory holds the earlier one: the held token is
  // replaced only after decoding succeeds.
  EXPECT_EQ(c.bearer_token->token, before.token);
  EXPECT_EQ(sink_->messages(spdlog::level::err, "tidewell::bearer"),
            std::vector<std::string>{"Bearer token doesn't contain enough sections"});
}

// ---------------------------------------------------------------------------------------
// Exact bytes of the sign-in requests, against a scripted server

class ScriptedSignInTest : public LogCapture {};

// The scripted server plays both the service and the identity provider and returns values full of
// quotes, backslashes and non-ASCII letters. Comparing the recorded bodies as text shows how each
// value is decoded from one answer and escaped for the next request, which parsed JSON would hide.
TEST_F(ScriptedSignInTest, BodiesAreCompactEscapedAndOrderedAndHeadersComeInOrder) {
  TempDir dir;
  const std::string claims = standard_base64(R"({"missionId":77,"name":"x"})");
  // Captured by reference and filled in once the port is known. This works because the server
  // thread first reads them on a request, and no client exists until both are set.
  std::string service, identity;
  ScriptedServer server([&](const RawRequest& r) -> std::string {
    const std::string target = r.target();
    if (target == "/")
      return http_response(
          "<script>var c = {\"stateToken\":\"00a\\x2Db\\u002Bc\\x3Dd\\\"q\", \"x\",\"more\":1};</script>",
          "text/html; charset=utf-8", "Set-Cookie: visit=1; Path=/\r\n");
    // The handle decodes to h1, a quote, a backslash and a slash. When sent on, the quote and the
    // backslash are escaped again and the slash is left plain.
    if (target == "/idp/idx/introspect") return http_response(R"({"stateHandle":"h1\"\\/","other":[1]})");
    if (target == "/idp/idx/identify") return http_response(R"({"stateHandle":"h2\u00fc"})");
    if (target == "/idp/idx/challenge/answer")
      return http_response(json{{"success", {{"href", service + "/done?code=c1"}}}}.dump());
    if (target == "/done?code=c1") return http_response("", "text/html", "Set-Cookie: sid=s1; Path=/\r\n", 500);
    if (target == "/services/authtoken") return http_response(json{{"token", "h." + claims + ".s"}}.dump());
    // A target outside the script gets an error with an empty object.
    return http_response("{}", "application/json", "", 500);
  });
  // One server under two host names, so the service and the identity provider are different
  // origins to the client.
  service = "http://localhost:" + std::to_string(server.port());
  identity = "http://127.0.0.1:" + std::to_string(server.port());

  fs::create_directories(dir.path() / "work");
  // Quotes, backslashes, a line feed, a tab and a non-ASCII letter in the credentials show that
  // both are escaped as JSON strings.
  ChurchClient c = ChurchClient::create(
      env::Env{"el\"der\\ü\t", "pa\"ss\nw\\ord", (dir.path() / "work").string()}, origins::Origins{service, identity});
  bearer::BearerToken token = c.login();
  EXPECT_EQ(token.claims.missionId, 77u);
  EXPECT_EQ(read_file(dir.path() / "work/bearer.token"), "h." + claims + ".s");

  // The state token runs to the first quote-comma pair; its escapes are resolved before it
  // is inserted without JSON escaping.
  EXPECT_EQ(server.request_to("/idp/idx/introspect").body, "{\"stateToken\": \"00a-b+c=d\"q\"}");
  EXPECT_EQ(server.request_to("/idp/idx/identify").body,
            R"({"identifier":"el\"der\\ü\t","stateHandle":"h1\"\\/"})");
  EXPECT_EQ(server.request_to("/idp/idx/challenge/answer").body,
            R"({"credentials":{"passcode":"pa\"ss\nw\\ord"},"stateHandle":"h2ü"})");

  // Header lines: the user agent on every request, the JSON headers in order on the posts,
  // only Accept on the token request, nothing of our own on the others, never Authorization.
  struct HeaderCase {
    std::string target;
    std::vector<std::string> own;  // our header lines, in order
  };
  const std::string json_type = "Content-Type: application/json", json_accept = "Accept: application/json";
  const std::string any = "Accept: */*";  // the HTTP client's own default
  const HeaderCase cases[] = {
      {"/", {any}},
      {"/idp/idx/introspect", {json_type, json_accept}},
      {"/idp/idx/identify", {json_type, json_accept}},
      {"/idp/idx/challenge/answer", {json_type, json_accept}},
      {"/done?code=c1", {any}},
      {"/services/authtoken", {json_accept}},
  };
  for (const auto& k : cases) {
    RawRequest r = server.request_to(k.target);
    std::vector<std::string> own;
    int agents = 0;
    for (const auto& line : r.lines()) {
      if (line == std::string("User-Agent: ") + http::kUserAgent) ++agents;
      // Authorization lines are collected although no expected list has one, so a request that
      // sent the header would fail the comparison below.
      if (line.rfind("Content-Type:", 0) == 0 || line.rfind("Accept:", 0) == 0 || line.rfind("Authorization", 0) == 0)
        own.push_back(line);
    }
    EXPECT_EQ(agents, 1) << k.target << "\n" << r.head;
    EXPECT_EQ(own, k.own) << k.target << "\n" << r.head;
    // The number of expected lines tells the kind of request: two JSON headers belong to a POST
    // with a body, a single Accept to a GET without one.
    EXPECT_EQ(r.method(), k.own.size() == 2 ? "POST" : "GET") << k.target;
    EXPECT_EQ(r.body.empty(), k.own.size() != 2) << k.target;
  }
  // The success link's error status does not stop the sign-in, and its cookie is sent on.
  EXPECT_NE(server.request_to("/services/authtoken").head.find("\r\nCookie: "), std::string::npos);
  // The cookie was set by the success link on the service's host, and the token request goes to
  // that same host.
  EXPECT_NE(server.request_to("/services/authtoken").head.find("sid=s1"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// People list: retries and the cache

TEST_F(ServiceTest, PeopleListFailingEveryTimeTriesThreeTimesSigningInBetween) {
  struct Case {
    std::string kind;
    // The warning names the step that failed: an answer that does not parse, or a request that got
    // no answer.
    std::string warning;
  };
  const Case cases[] = {{"not_json", "Getting the people list failed at JSON parse"},
                        {"reset", "Getting the people list failed at the request"}};
  for (const auto& k : cases) {
    ChurchClient c = signed_in_client();
    // More faults than the three attempts can use up; the next case's reset() clears the rest.
    arm("people", k.kind, 10);
    EXPECT_EQ(error_of([&] { c.get_people_list(); }), "Max tries exceeded") << k.kind;
    std::vector<std::string> sequence;
    // A sign-in makes eight requests; "authtoken" stands for it here, since it occurs once in
    // each.
    for (const auto& e : endpoints_of(sandbox_->requests()))
      if (e == "people" || e == "authtoken") sequence.push_back(e);
    // libcurl sends a request once more on a fresh connection when a reused one drops
    // before answering, so dropped connections are counted by attempts, not on the wire.
    if (k.kind != "reset") {
      // The client signs in between attempts but not after the last: three requests for the list,
      // two sign-ins.
      EXPECT_EQ(sequence, (std::vector<std::string>{"people", "authtoken", "people", "authtoken", "people"}));
    }
    EXPECT_EQ(sandbox_->count("authtoken"), 2) << k.kind;
    EXPECT_EQ(warnings(), std::vector<std::string>(3, k.warning)) << k.kind;
    // A failed attempt gives up the held token, and no sign-in follows the third one to replace
    // it.
    EXPECT_FALSE(c.bearer_token.has_value()) << k.kind;
  }
}

// The failed attempt leaves one warning and one additional sign-in but no cache file of its own;
// the list from the second attempt is what gets saved.
TEST_F(ServiceTest, PeopleListOneFailureThenSuccessIsReturnedAndCached) {
  ChurchClient c = signed_in_client();
  arm("people", "not_json", 1);
  EXPECT_EQ(c.get_cached_people_list(), people_of(kServedPersons));
  EXPECT_EQ(sandbox_->count("people"), 2);
  EXPECT_EQ(sandbox_->count("authtoken"), 1);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Getting the people list failed at JSON parse"});
  EXPECT_TRUE(c.bearer_token.has_value());
  // The clock stands at half past the second, and the file is named after the whole second.
  EXPECT_EQ(work_.read("people_lists/" + std::to_string(now_) + ".json"), cache_text(kServedPersons));
  EXPECT_EQ(sink_->messages(spdlog::level::info).back(), "Received 3 people from referral manager");
}

// A JSON refusal (an expired session) is not an empty mission: it is retried after a new
// sign-in, and only the real list is cached.
TEST_F(ServiceTest, ARefusalWithAJsonBodyIsAFailedAttempt) {
  ChurchClient c = signed_in_client();
  // Here the body is valid JSON but holds no list, so the attempt fails at a later check than with
  // "not_json".
  arm("people", "error", 1);
  EXPECT_FALSE(c.get_cached_people_list().empty());
  EXPECT_EQ(sandbox_->count("people"), 2);
  EXPECT_EQ(sandbox_->count("authtoken"), 1);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Getting the people list failed: the response holds no people list"});
  EXPECT_NE(work_.read("people_lists/" + std::to_string(now_) + ".json"), R"({"persons":[]})");
}

// A file's age comes from the number in its name, not from its modification time. Ages from 0 to
// 3599 seconds are served; 3600 seconds, or a name ahead of the clock, leads to a download.
TEST_F(ServiceTest, CacheFilesServeForLessThanAnHourByTheirNames) {
  const json cached = json::array({person("c-1", "Dana")});
  struct Case {
    std::string label;
    std::string file;     // below people_lists
    std::string content;
    bool downloads;
    std::string error;    // part of the expected error, or empty
    json expected;        // persons returned
  };
  const std::string good = cache_text(cached);
  // In the "other suffixes" case the number is accepted with a leading plus, and all that follows
  // the first full stop is ignored. A fresh file that does not parse gives an error rather than a
  // download, so its expected list is a null that is not looked at.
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
    sink_->clear();
    ::setenv("CURL_CA_BUNDLE", sandbox_->ca_file().c_str(), 1);
    // This client holds no token, so each download also costs a sign-in, which the "start" count
    // checks.
    ChurchClient c = ChurchClient::create(env::Env{"elder.demo", "sandbox-password", work.path().string()},
                                          origins::Origins{sandbox_->service_origin(), sandbox_->identity_origin()},
                                          clock_);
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
    auto info = sink_->messages(spdlog::level::info);
    // Searched for rather than expected at a fixed place, because a miss also logs the messages of
    // the sign-in.
    EXPECT_TRUE(std::find(info.begin(), info.end(), k.downloads ? "Cache miss" : "Cache hit") != info.end())
        << k.label;
    const fs::path written = work.path() / "people_lists" / (std::to_string(now_) + ".json");
    if (k.downloads) {
      EXPECT_EQ(read_file(written), cache_text(kServedPersons)) << k.label;
      // A download adds a file under the current second and leaves the outdated one as it was.
      EXPECT_EQ(read_file(work.path() / "people_lists" / k.file), k.content) << k.label;
    }
  }
}

// A token with a line break could add a header line of its own to the request. The test plants one
// in the token file, lets a new client load it, and checks that the attempt fails before it
// reaches the service.
TEST_F(ServiceTest, AHeldTokenThatCannotBeSentAsAHeaderCountsAsAFailedRequest) {
  // A token file ending in a line feed still decodes (the feed lies outside the claims), but
  // the line feed must never reach the request: the attempt fails and a sign-in follows.
  std::string stored;
  {
    ChurchClient c = signed_in_client();
    stored = c.bearer_token->token;
  }
  // Replaces the file after the first client is gone, with a valid token followed by a line that
  // looks like a header.
  work_.write("bearer.token", stored + "\nX-Injected: 1");
  ChurchClient c = client();
  // Shows that the altered token was accepted on loading, so the failure below comes from building
  // the request.
  ASSERT_TRUE(c.bearer_token.has_value());
  sandbox_->reset();
  sink_->clear();
  EXPECT_EQ(c.get_people_list(), people_of(kServedPersons));
  EXPECT_EQ(warnings(), std::vector<std::string>{"Getting the people list failed at the request"});
  EXPECT_EQ(sandbox_->count("authtoken"), 1);
  json people = sandbox_->requests("people");
  // Two attempts but one request received: the first never went out, and the second carries the
  // token of the new sign-in.
  ASSERT_EQ(people.size(), 1u);
  EXPECT_FALSE(people[0]["headers"].contains("X-Injected"));
  EXPECT_EQ(people[0]["headers"]["Authorization"], "Bearer " + c.bearer_token->token);
}

TEST_F(ServiceTest, AClockBeforeTheEpochIsRefused) {
  // The half second matters: cut to whole seconds towards zero it would become 0 and look like a
  // valid time. The other offset is a full day.
  for (auto offset : {std::chrono::milliseconds(-500), std::chrono::milliseconds(-86400000)}) {
    clock::FixedClock early{clock::Instant{} + offset};
    ::setenv("CURL_CA_BUNDLE", sandbox_->ca_file().c_str(), 1);
    ChurchClient c = ChurchClient::create(env::Env{"elder.demo", "sandbox-password", work_.path().string()},
                                          origins::Origins{sandbox_->service_origin(), sandbox_->identity_origin()},
                                          early);
    std::string error = error_of([&] { c.get_cached_people_list(); });
    // rfind() with position 0 tests for a prefix, so the error may go on after these words.
    EXPECT_EQ(error.rfind("Your clock is wrong", 0), 0u) << offset.count() << ": " << error;
    // The clock is checked before any sign-in begins.
    EXPECT_EQ(sandbox_->count("start"), 0);
  }
}

// ---------------------------------------------------------------------------------------
// Timelines

TEST_F(ServiceTest, TimelineFailingEveryTimeSignsInAfterEachOfThreeRequests) {
  struct Case {
    std::string kind;
    // Same two failures as for the people list, but the order of steps differs: a timeline failure
    // is followed by a sign-in each time, including after the last attempt.
    std::string warning;
  };
  const Case cases[] = {{"not_json", "Getting the timeline events list failed at JSON parse"},
                        {"reset", "Getting the timeline events list failed at the request"}};
  const persons::Person ana = persons::Person::from_json(kServedPersons[0]);
  for (const auto& k : cases) {
    ChurchClient c = signed_in_client();
    arm("timeline", k.kind, 10);
    EXPECT_EQ(error_of([&] { c.get_person_timeline(ana); }), "Max tries exceeded") << k.kind;
    std::vector<std::string> sequence;
    for (const auto& e : endpoints_of(sandbox_->requests()))
      if (e == "timeline" || e == "authtoken") sequence.push_back(e);
    if (k.kind != "reset") {  // see the people-list case
      EXPECT_EQ(sequence, (std::vector<std::string>{"timeline", "authtoken", "timeline", "authtoken", "timeline",
                                                    "authtoken"}));
    }
    // Three sign-ins for three requests, where the people list makes two.
    EXPECT_EQ(sandbox_->count("authtoken"), 3) << k.kind;
    EXPECT_EQ(warnings(), std::vector<std::string>(3, k.warning)) << k.kind;
    EXPECT_EQ(sandbox_->count("people"), 0) << k.kind;
    // The sign-in after the last attempt leaves a fresh token, so the client can be used for the
    // next call although this one failed.
    EXPECT_TRUE(c.bearer_token.has_value()) << k.kind;
  }
}

// Each failed request costs one sign-in, so the expected number of sign-ins is derived as the
// requests less one.
TEST_F(ServiceTest, TimelineAnswers) {
  const persons::Person ana = persons::Person::from_json(kServedPersons[0]);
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
      {"object instead of array", "object", 2, 2,
       {"Getting the timeline events list failed: the response holds no timeline"}},
  };
  for (const auto& k : cases) {
    ChurchClient c = signed_in_client();
    if (!k.fault.empty()) arm("timeline", k.fault, 1);
    std::vector<persons::TimelineEvent> events = c.get_person_timeline(ana);
    EXPECT_EQ(events.size(), k.events) << k.label;
    if (k.events == 2) {
      // Checks the contents as well as the number, by parsing the served items in the same way.
      EXPECT_EQ(events, persons::TimelineEvent::parse_lossy(kTimeline)) << k.label;
    }
    EXPECT_EQ(sandbox_->count("timeline"), static_cast<int>(k.requests)) << k.label;
    EXPECT_EQ(sandbox_->count("authtoken"), static_cast<int>(k.requests - 1)) << k.label;
    EXPECT_EQ(warnings(), k.warnings) << k.label;
    auto info = sink_->messages(spdlog::level::info);
    // This can be the first message because signed_in_client() cleared the records of its own
    // sign-in.
    EXPECT_EQ(info.front(), "Getting timeline for p-1") << k.label;
    EXPECT_EQ(info.back(), "Received " + std::to_string(k.events) + " timeline events from referral manager")
        << k.label;
  }
}

// Unlike the people list, which sends the bearer token, the timeline request is identified by its
// session cookie alone, even while the client holds a token.
TEST_F(ServiceTest, TimelineCarriesTheSessionCookiesButNoBearerToken) {
  ChurchClient c = signed_in_client();
  ASSERT_TRUE(c.bearer_token.has_value());
  c.get_person_timeline(persons::Person::from_json(kServedPersons[0]));
  json requests = sandbox_->requests("timeline");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], "/services/progress/timeline/p-1");
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization")) << requests[0]["headers"];
  // Stops the test when the header is absent, since the next line reads its value as a string.
  ASSERT_TRUE(requests[0]["headers"].contains("Cookie"));
  EXPECT_NE(requests[0]["headers"]["Cookie"].get<std::string>().find("tw_session="), std::string::npos);
}

}  // namespace
}  // namespace tidewell::church
