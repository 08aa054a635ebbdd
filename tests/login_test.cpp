#include "sys/http.hpp"
#include "service/church.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "lib/error.hpp"
#include "sandbox_client.hpp"

namespace tidewell::service {
namespace {

// ---------------------------------------------------------------------------------------
// ChurchClient::login, in process against real servers: the sandbox plays the service and
// the identity provider; a scripted loopback server answering canned bytes shows the exact
// requests as they go over the wire.

namespace fs = std::filesystem;
using nlohmann::json;
using testing::endpoints_of;
using testing::error_of;
using testing::kServedPersons;
using testing::mode;
using testing::people_of;
using testing::read_file;
using testing::TempDir;

// Builds the claims section of the scripted token. Three bytes make four characters, so "Man"
// gives "TWFu".
std::string standard_base64(const std::string& in) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round to a huge number for inputs shorter
  // than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts a byte above 0x7F could be negative and would spoil the bits of its
    // neighbours.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  // One or two bytes are left over, and "=" fills the group up to four characters: "M" gives
  // "TQ==" and "Ma" gives "TWE=".
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

const std::vector<std::string> kSignInEndpoints = {"start",        "introspect", "identify", "answer",
                                                   "idp_callback", "callback",   "start",    "authtoken"};

// ---------------------------------------------------------------------------------------
// A plain HTTP server on a free loopback port that records each request's bytes exactly as
// they arrived and answers with what `respond` returns (a whole HTTP response). One
// connection at a time; every response closes its connection.

struct RawRequest {
  std::string head;  // request line and header lines, CRLF-separated, without the blank line
  std::string body;
  std::string method() const { return head.substr(0, head.find(' ')); }
  // Takes the text between the first two spaces, so "GET /done?code=c1 HTTP/1.1" gives
  // "/done?code=c1".
  std::string target() const {
    size_t a = head.find(' ') + 1;
    return head.substr(a, head.find(' ', a) - a);
  }
  // The header lines after the request line, in order.
  std::vector<std::string> lines() const {
    // `at` stays on the CRLF in front of a line. The last line has no CRLF after it, so it runs to
    // the end of the head, and a head with only a request line gives an empty list.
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
  return "HTTP/1.1 " + std::to_string(status) + " Scripted" + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" +
         body;
}

// Listening starts in the constructor, so a client can connect as soon as the object exists.
// Connections are served on the object's own thread, and `respond` runs there too, so whatever it
// captures must outlive the server.
class ScriptedServer {
 public:
  using Respond = std::function<std::string(const RawRequest&)>;

  explicit ScriptedServer(Respond respond) : respond_(std::move(respond)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, which lets the system choose a free one. getsockname then reads
    // back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket listens and port_ is set. All members exist by the time the
    // constructor body runs, including the mutex and the list declared after the thread.
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    // The order matters: the flag ends the loop, join waits for a connection still being served,
    // and only then is the socket closed, so the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::vector<RawRequest> requests() {
    // Returns a copy made under the lock, so the caller can walk through it while the thread goes
    // on recording.
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The one recorded request to `target` (path and query); fails the test when there is not one.
  RawRequest request_to(const std::string& target) {
    std::vector<RawRequest> found;
    for (const auto& r : requests())
      if (r.target() == target) found.push_back(r);
    // Not fatal, so an empty request is returned when there is none, and the caller's own checks
    // can still run and report.
    EXPECT_EQ(found.size(), 1u) << target;
    return found.empty() ? RawRequest{} : found.front();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 50 ms at a time, so that stop_ is noticed soon even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // A client that connects and then stays silent makes read fail after five seconds. Without
      // the limit it would block the thread, and with it the join in the destructor.
      timeval limit{5, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      handle(conn);
      ::close(conn);
    }
  }

  void handle(int conn) {
    std::string data;
    char buf[4096];
    size_t head_end;
    // A request may arrive in several pieces, so reading goes on until the blank line is in. The
    // last piece may already hold part of the body, which is split off below.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(conn, buf, sizeof buf);
      // End of stream, an error or the time limit: the incomplete request is dropped, neither
      // recorded nor answered.
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    RawRequest request{data.substr(0, head_end), data.substr(head_end + 4)};
    // Stays zero without a Content-Length line, and then no body is waited for.
    size_t length = 0;
    for (const auto& line : request.lines()) {
      std::string lower = line;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The name is compared in lower case because header names ignore case. The number is read
      // from the original line after the 15 characters of the name and colon, and stoul skips the
      // blank before it.
      if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
    }
    while (request.body.size() < length) {
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return;
      request.body.append(buf, static_cast<size_t>(n));
    }
    {
      // Recorded before the response is sent, so a client that has its answer can rely on the
      // request being in the list. The lock is released before respond_ runs.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::string response = respond_(request);
    // write may take only part of the data, so it is repeated from where it stopped.
    for (size_t sent = 0; sent < response.size();) {
      ssize_t n = ::write(conn, response.data() + sent, response.size() - sent);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  Respond respond_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on one thread while serve reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_, which the server thread fills and the test reads.
  std::mutex mutex_;
  std::vector<RawRequest> requests_;
};

// ---------------------------------------------------------------------------------------
// Sign-in against the sandbox

class SignIn : public testing::SandboxClientTest {};

TEST_F(SignIn, SignInWritesOwnerOnlyFilesAndHoldsTheIssuedToken) {
  ChurchClient c = client();
  // Files left with wider modes are narrowed by the sign-in.
  work_.write("bearer.token", "stale");
  fs::permissions(work_.path() / "bearer.token", fs::perms(0644));
  fs::permissions(work_.path() / "cookies.json", fs::perms(0644));
  logs_.clear();

  bearer::BearerToken token = c.login();

  ASSERT_TRUE(c.held_token().has_value());
  EXPECT_EQ(c.held_token()->token, token.token);
  EXPECT_EQ(read_file(work_.path() / "bearer.token"), token.token);
  EXPECT_EQ(token.claims.missionId, 14237u);
  EXPECT_EQ(mode(work_.path() / "bearer.token"), fs::perms(0600));
  EXPECT_EQ(mode(work_.path() / "cookies.json"), fs::perms(0600));
  const std::string cookies = read_file(work_.path() / "cookies.json");
  for (const char* name : {"tw_visit=", "idx_tx=", "idx_session=", "tw_session=", "tw_locale="})
    EXPECT_NE(cookies.find(std::string("{\"raw_cookie\":\"") + name), std::string::npos) << name;

  EXPECT_EQ(logs_.messages(spdlog::level::info, "tidewell::church"),
            (std::vector<std::string>{"Logging into referral manager", "Loading the initial login page",
                                      "Trading the token for the state handle", "Sending the username",
                                      "Sending the password", "Getting the success href",
                                      "Redirecting to " + sandbox_->service_origin() + "/auth/callback",
                                      "Redirecting to " + sandbox_->service_origin() + "/", "Getting the bearer token",
                                      "Saving cookies", "Saving bearer token"}));
  EXPECT_EQ(endpoints_of(sandbox_->requests()), kSignInEndpoints);

  // The sandbox accepts only tokens it issued: the people list it serves proves the token.
  EXPECT_EQ(c.get_people_list(), people_of(kServedPersons));
  json people = sandbox_->requests("people");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]["headers"]["Authorization"], "Bearer " + token.token);
  EXPECT_EQ(people[0]["target"], "/services/people/mission/14237?includeDroppedPersons=true");
}

TEST_F(SignIn, SignInRequestsCarryTheExactBodiesAndHeaders) {
  ChurchClient c = client();
  c.login();
  const std::string handle = "02[A-Za-z0-9_-]{40}";
  struct Expected {
    std::string endpoint;
    std::string body_pattern;
  };
  const Expected expected[] = {
      // The start page's token is a random text that holds every escaped character.
      {"introspect",
       R"(\{"stateToken": "02\.[A-Za-z0-9_-]{14}-[A-Za-z0-9]{10}_[A-Za-z0-9_-]{10}/[A-Za-z0-9_-]{8}\+[A-Za-z0-9]{6}="\})"},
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
  EXPECT_FALSE(authtoken[0]["headers"].contains("Content-Type"));
}

TEST_F(SignIn, RefusedPasswordFailsTheSignInWithoutAPeopleListRequest) {
  struct Case {
    std::string label;
    std::string password;
    bool refuse;
  };
  // The first case sends a password the sandbox does not know. The second sends the right one to
  // an identity provider armed to refuse it once. Both must look the same to the caller.
  const Case cases[] = {{"wrong password", "not-the-password", false}, {"refused answer", "sandbox-password", true}};
  for (const auto& k : cases) {
    TempDir dir;
    // Clears the recorded requests, so the counts below belong to this case alone.
    sandbox_->reset();
    if (k.refuse) arm("answer", "refuse", 1);
    ChurchClient c = client_in(dir, clock_, k.password);
    bool refused = false;
    std::string error = error_of([&] {
      // The inner try notes the type of the exception and throws it on, so that error_of still
      // receives it. The text alone would not show that it is a SignInRefused.
      try {
        c.get_cached_people_list();
      } catch (const SignInRefused&) {
        refused = true;
        throw;
      }
    });
    EXPECT_TRUE(refused) << k.label;
    EXPECT_EQ(error,
              "The identity provider did not accept the user name and password\n\nCaused by:\n"
              "    missing field `success` in the password response")
        << k.label;
    // Exactly one answer: a refused password must not be sent again, and the sign-in stops before
    // the callback.
    EXPECT_EQ(sandbox_->count("answer"), 1) << k.label;
    EXPECT_EQ(sandbox_->count("idp_callback"), 0) << k.label;
    EXPECT_EQ(sandbox_->count("people"), 0) << k.label;
    EXPECT_FALSE(c.held_token().has_value()) << k.label;
    EXPECT_FALSE(fs::exists(dir.path() / "bearer.token")) << k.label;
    // The cookie file exists but stays empty, so cookies collected before the refusal are not
    // saved.
    EXPECT_EQ(read_file(dir.path() / "cookies.json"), "") << k.label;
    EXPECT_TRUE(fs::is_empty(dir.path() / "people_lists")) << k.label;
  }
}

// After a refusal the client takes another password, and the next download signs in with it.
TEST_F(SignIn, ARefusedPasswordIsReplacedForTheNextSignIn) {
  TempDir dir;
  sandbox_->reset();
  ChurchClient c = client_in(dir, clock_, "not-the-password");
  EXPECT_THROW(c.get_cached_people_list(), SignInRefused);
  c.set_password("sandbox-password");
  EXPECT_EQ(c.get_cached_people_list(), people_of(kServedPersons));
  json answers = sandbox_->requests("answer");
  // One refused and one accepted answer from the same client, so the second shows that
  // set_password changed what an existing client sends.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[1]["body"].get<std::string>().find("\"passcode\":\"sandbox-password\""), std::string::npos);
  EXPECT_TRUE(c.held_token().has_value());
}

TEST_F(SignIn, TokenResponsesWithoutAUsableToken) {
  ChurchClient c = signed_in_client();
  const bearer::BearerToken before = *c.held_token();
  const std::string file_before = read_file(work_.path() / "bearer.token");

  for (const char* kind : {"no_token", "token_number"}) {
    arm("authtoken", kind, 1);
    EXPECT_EQ(error_of([&] { c.login(); }), "Signing in failed at the bearer token step (GET " +
                                                sandbox_->service_origin() +
                                                "/services/authtoken)\n\nCaused by:\n    0: No token in response "
                                                "json\n    1: the answer was HTTP 200 (application/json)")
        << kind;
    EXPECT_EQ(read_file(work_.path() / "bearer.token"), file_before) << kind;
  }

  // A token without a full stop is written to both files, then refused.
  arm("authtoken", "token_no_dot", 1);
  fs::remove(work_.path() / "cookies.json");
  EXPECT_EQ(error_of([&] { c.login(); }), "Bearer token doesn't contain enough sections");
  const std::string written = read_file(work_.path() / "bearer.token");
  EXPECT_TRUE(std::regex_match(written, std::regex("[A-Za-z0-9]{40}"))) << written;
  EXPECT_EQ(mode(work_.path() / "bearer.token"), fs::perms(0600));
  EXPECT_NE(read_file(work_.path() / "cookies.json").find("tw_session="), std::string::npos);
  EXPECT_EQ(mode(work_.path() / "cookies.json"), fs::perms(0600));
  ASSERT_TRUE(c.held_token().has_value());
  EXPECT_EQ(c.held_token()->token, before.token);
  EXPECT_EQ(logs_.messages(spdlog::level::err, "tidewell::bearer"),
            std::vector<std::string>{"Bearer token doesn't contain enough sections"});
}

// ---------------------------------------------------------------------------------------
// Exact bytes of the sign-in requests, against a scripted server

class ScriptedSignInTest : public ::testing::Test {
 protected:
  testing::LogCapture logs_;
};

TEST_F(ScriptedSignInTest, BodiesAreCompactEscapedAndOrderedAndHeadersComeInOrder) {
  TempDir dir;
  const std::string claims = standard_base64(R"({"missionId":77,"name":"x"})");
  std::string service, identity;
  ScriptedServer server([&](const RawRequest& r) -> std::string {
    const std::string target = r.target();
    if (target == "/")
      return http_response(
          "<script>var c = {\"stateToken\":\"00a\\x2Db\\u002Bc\\x3Dd\\\"q\", \"x\",\"more\":1};</script>",
          "text/html; charset=utf-8", "Set-Cookie: visit=1; Path=/\r\n");
    if (target == "/idp/idx/introspect") return http_response(R"({"stateHandle":"h1\"\\/","other":[1]})");
    if (target == "/idp/idx/identify") return http_response(R"({"stateHandle":"h2\u00fc"})");
    if (target == "/idp/idx/challenge/answer")
      return http_response(json{{"success", {{"href", service + "/done?code=c1"}}}}.dump());
    if (target == "/done?code=c1") return http_response("", "text/html", "Set-Cookie: sid=s1; Path=/\r\n", 500);
    if (target == "/services/authtoken") return http_response(json{{"token", "h." + claims + ".s"}}.dump());
    return http_response("{}", "application/json", "", 500);
  });
  service = "http://localhost:" + std::to_string(server.port());
  identity = "http://127.0.0.1:" + std::to_string(server.port());

  fs::create_directories(dir.path() / "work");
  workspace::Workspace work = workspace::Workspace::open(dir.path() / "work");
  ChurchClient c = ChurchClient::create({"el\"der\\ü\t", "pa\"ss\nw\\ord"},
                                        Connection{.origins = origins::Origins{service, identity}}, work);
  bearer::BearerToken token = c.login();
  EXPECT_EQ(token.claims.missionId, 77u);
  EXPECT_EQ(read_file(dir.path() / "work/bearer.token"), "h." + claims + ".s");

  // The state token runs to the first quote-comma pair; its escapes are resolved, and it is
  // written as a JSON string, so its quote cannot end the string early.
  EXPECT_EQ(server.request_to("/idp/idx/introspect").body, "{\"stateToken\": \"00a-b+c=d\\\"q\"}");
  EXPECT_EQ(server.request_to("/idp/idx/identify").body, R"({"identifier":"el\"der\\ü\t","stateHandle":"h1\"\\/"})");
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
      if (line.rfind("Content-Type:", 0) == 0 || line.rfind("Accept:", 0) == 0 || line.rfind("Authorization", 0) == 0)
        own.push_back(line);
    }
    EXPECT_EQ(agents, 1) << k.target << "\n" << r.head;
    EXPECT_EQ(own, k.own) << k.target << "\n" << r.head;
    EXPECT_EQ(r.method(), k.own.size() == 2 ? "POST" : "GET") << k.target;
    EXPECT_EQ(r.body.empty(), k.own.size() != 2) << k.target;
  }
  // The success link's error status does not stop the sign-in, and its cookie is sent on.
  EXPECT_NE(server.request_to("/services/authtoken").head.find("\r\nCookie: "), std::string::npos);
  EXPECT_NE(server.request_to("/services/authtoken").head.find("sid=s1"), std::string::npos);
}

}  // namespace
}  // namespace tidewell::service
