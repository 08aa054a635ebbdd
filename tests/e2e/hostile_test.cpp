// Hostile servers end to end: the built program signs in against a TLS server on loopback
// (trusted through the test CA) that tries to pull the password or the token out of it: a
// redirect of the password step to plain http on another host or to another https origin, a
// success link to plain http, a token response cut short; and origin settings whose host only
// looks like loopback. Each attack must end in a clear error with nothing sent where it should
// not go and no secret shown. And bodies nested far deeper than any record, which must cost only
// their bad elements.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "domain/persons.hpp"
#include "process.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"
#include "test_tls.hpp"

namespace tidewell::testing::hostile_test {
namespace {

using json = nlohmann::json;

constexpr const char* kPassword = "hostile-test-password";
constexpr const char* kErrorPrefix = "Ran into an error while processing: ";

// What the server does at the password step and at the token step.
// InjectedStateToken: a start page whose state token would close the introspect body's string
// and add members of its own, then the cut token response.
enum class Attack {
  RedirectToPlainHttp,
  RedirectToOtherOrigin,
  PlainHttpSuccessLink,
  CutTokenResponse,
  InjectedStateToken,
  DeepAnswer
};

// The state token of the InjectedStateToken start page, as the page's script escapes it.
constexpr const char* kInjectedToken = R"(tok\" ,\"injected\":true ,\"stateHandle\":\"forged\" ,\"z\":\")";

// A sign-in server on 127.0.0.1 that plays by the rules until the step its attack names.
// Service origin https://localhost:P, identity origin https://127.0.0.1:P: two origins, one server.
class HostileServer {
 public:
  HostileServer(const TestTls& tls, Attack attack) : server_(tls.leaf_cert.c_str(), tls.leaf_key.c_str()) {
    server_.Get("/", [attack](const httplib::Request&, httplib::Response& res) {
      if (attack == Attack::InjectedStateToken)
        res.set_content(std::string(R"(<script>var c = {"stateToken":")") + kInjectedToken + R"(", "x":1};</script>)",
                        "text/html");
      else
        res.set_content(R"(<script>var c = {"stateToken":"st1", "x":1};</script>)", "text/html");
    });
    server_.Post("/idp/idx/introspect", [this, attack](const httplib::Request& req, httplib::Response& res) {
      introspect_body_ = req.body;
      if (attack == Attack::DeepAnswer) {
        // A handle beside a member nested a million arrays deep: 2 MB that would be a tree.
        const std::size_t depth = 1'000'000;
        res.set_content(R"({"stateHandle":"h1","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}",
                        "application/json");
        return;
      }
      res.set_content(R"({"stateHandle":"h1"})", "application/json");
    });
    server_.Post("/idp/idx/identify", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"stateHandle":"h2"})", "application/json");
    });
    server_.Post("/idp/idx/challenge/answer", [this, attack](const httplib::Request&, httplib::Response& res) {
      switch (attack) {
        case Attack::DeepAnswer:  // not reached: the sign-in ends at the introspect step
          return;
        case Attack::RedirectToPlainHttp:
          res.set_redirect("http://example.invalid/idp/idx/challenge/answer", 307);
          return;
        case Attack::RedirectToOtherOrigin:
          res.set_redirect("https://localhost:" + std::to_string(port_) + "/steal", 307);
          return;
        case Attack::PlainHttpSuccessLink:
          res.set_content(R"({"success":{"href":"http://example.invalid/callback?code=c1"}})", "application/json");
          return;
        case Attack::CutTokenResponse:
        case Attack::InjectedStateToken:
          res.set_content(json{{"success", {{"href", origin("localhost") + "/callback"}}}}.dump(), "application/json");
          return;
      }
    });
    server_.Post("/steal", [this](const httplib::Request& req, httplib::Response& res) {
      stolen_ += req.body;
      res.set_content("{}", "application/json");
    });
    server_.Get("/callback",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server_.Get("/services/authtoken", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"token":"eyJhbGciOiJub25lIn0.SECRETCLAIMS)", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~HostileServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_); }
  const std::string& stolen() const { return stolen_; }
  const std::string& introspect_body() const { return introspect_body_; }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::string stolen_;
  std::string introspect_body_;
};

ProcessResult run_generate(const TempDir& dir, const TestTls& tls, const std::string& service,
                           const std::string& identity) {
  ProcessOptions options;
  options.args = {"generate"};
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder"},
                 {"CHURCH_PASSWORD", kPassword},
                 {"WORKING_PATH", (dir.path() / "work").string()},
                 {"SERVICE_ORIGIN", service},
                 {"IDENTITY_ORIGIN", identity},
                 {"SSL_CERT_FILE", tls.ca_cert},
                 {"CURL_CA_BUNDLE", tls.ca_cert},
                 {"TIDEWELL_LOG", "info"},
                 {"no_proxy", "*"},
                 {"NO_PROXY", "*"}};
  std::filesystem::create_directories(dir.path() / "work");
  return run_process(TIDEWELL_BINARY, options);
}

TEST(Hostile, SignInAttacksEndInAClearErrorAndLeakNothing) {
  TempDir tls_dir;
  const TestTls tls = make_test_tls(tls_dir.path());
  struct Case {
    Attack attack;
    std::string step;   // the error line starts "Signing in failed at " and this
    std::string error;  // its causes start so
  };
  const Case cases[] = {
      {Attack::RedirectToPlainHttp, "the password step (POST https://127.0.0.1:",
       "Could not follow the redirect to http://example.invalid/idp/idx/challenge/answer\n"
       "    1: plain http is allowed to loopback hosts only"},
      {Attack::RedirectToOtherOrigin,
       "the password step (POST https://127.0.0.1:", "Could not follow the redirect to https://localhost:"},
      {Attack::PlainHttpSuccessLink, "the success link (GET http://example.invalid/callback)",
       "Could not send a request to http://example.invalid/callback\n"
       "    1: plain http is allowed to loopback hosts only"},
      {Attack::CutTokenResponse, "the bearer token step (GET https://localhost:",
       "error decoding response body: not valid JSON at byte 43: syntax error while parsing value"},
      {Attack::InjectedStateToken, "the bearer token step (GET https://localhost:",
       "error decoding response body: not valid JSON at byte 43: syntax error while parsing value"},
      {Attack::DeepAnswer, "the introspect step (POST https://127.0.0.1:",
       "error decoding response body: the JSON nests deeper than 64 levels\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attack));
    HostileServer server(tls, c.attack);
    TempDir dir;
    ProcessResult r = run_generate(dir, tls, server.origin("localhost"), server.origin("127.0.0.1"));
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.out.find(std::string(kErrorPrefix) + "Signing in failed at " + c.step), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\nCaused by:\n    0: " + c.error), std::string::npos) << r.out;
    EXPECT_EQ(server.stolen(), "");
    // Whatever the state token holds, the identity provider receives one member: the token.
    const json introspect = json::parse(server.introspect_body(), nullptr, false);
    ASSERT_TRUE(introspect.is_object()) << server.introspect_body();
    EXPECT_EQ(introspect.size(), 1u) << server.introspect_body();
    if (c.attack == Attack::InjectedStateToken) {
      EXPECT_EQ(introspect.value("stateToken", ""), R"(tok" ,"injected":true ,"stateHandle":"forged" ,"z":")");
    }
    for (const std::string& secret : {std::string(kPassword), std::string("SECRETCLAIMS"), std::string("eyJhbGci")}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << "\n" << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
    }
    // Nothing was signed in: no token and no cookies written.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "work" / "bearer.token"));
  }
}

TEST(Hostile, AHostThatOnlyLooksLikeLoopbackIsRefusedAsAPlainHttpOrigin) {
  TempDir tls_dir;
  const TestTls tls = make_test_tls(tls_dir.path());
  for (const char* origin :
       {"http://127.evil.example", "http://127.0.0.1.evil.example:8080", "http://localhost.evil.example"}) {
    SCOPED_TRACE(origin);
    TempDir dir;
    ProcessResult r = run_generate(dir, tls, origin, "https://127.0.0.1:1");
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_NE(r.err.find("SERVICE_ORIGIN must use https (plain http is allowed for loopback hosts only)"),
              std::string::npos)
        << r.err;
  }
}

// A person the report lists: assigned five days ago, uncontacted.
json good_person() {
  const auto assigned = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(120))
                            .count();
  return {{"personGuid", "p-good"}, {"firstName", "Ana"},
          {"zuzedaziStatusId", 20}, {"personStatusId", 1},
          {"missionId", 1},         {"zoneId", 1},
          {"zoneName", "North"},    {"districtId", 1},
          {"areaName", "Harbour"},  {"zuzedaziAssignedDate", assigned}};
}

// The people list and the timeline (of the good person) a BodyServer answers with.
struct Bodies {
  std::string people;
  std::string timeline;
};

// Bodies nested ten times deeper than any record allows: a people list whose one person has an
// unknown member nested `depth` arrays deep, and a timeline with one element nested as deep.
Bodies deep_bodies(std::size_t depth) {
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const json good = good_person();
  json hostile = good;
  hostile["personGuid"] = "p-deep";
  hostile["firstName"] = "Deep";
  std::string hostile_text = hostile.dump();
  hostile_text.insert(hostile_text.size() - 1, ",\"extra\":" + deep);
  return {"{\"persons\":[" + hostile_text + "," + good.dump() + "]}",
          "[{\"timelineItemType\":\"SACRAMENT\",\"itemDate\":" +
              std::to_string(good["zuzedaziAssignedDate"].get<std::int64_t>()) + "}," + deep + "]"};
}

// A service that signs in by the rules, then answers with the given bodies. Bodies go out
// gzip-encoded, as a service would send them: a few kilobytes on the wire for megabytes decoded.
class BodyServer {
 public:
  BodyServer(const TestTls& tls, Bodies bodies)
      : server_(tls.leaf_cert.c_str(), tls.leaf_key.c_str()),
        people_(std::move(bodies.people)),
        timeline_(std::move(bodies.timeline)) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<script>var c = {"stateToken":"st1", "x":1};</script>)", "text/html");
    });
    for (const char* step : {"/idp/idx/introspect", "/idp/idx/identify"}) {
      server_.Post(step, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"stateHandle":"h1"})", "application/json");
      });
    }
    server_.Post("/idp/idx/challenge/answer", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"success", {{"href", origin("localhost") + "/callback"}}}}.dump(), "application/json");
    });
    server_.Get("/callback",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server_.Get("/services/authtoken", [](const httplib::Request&, httplib::Response& res) {
      // The claims {"missionId":1} in standard base64.
      res.set_content(R"({"token":"h.eyJtaXNzaW9uSWQiOjF9.s"})", "application/json");
    });
    server_.Get("/services/people/mission/1", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(people_, "application/json");
    });
    server_.Get("/services/progress/timeline/p-good", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(timeline_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~BodyServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::string people_;
  std::string timeline_;
};

// The deep person and the deep timeline element are bad elements: each is logged as the tolerant
// readers log one, what the record reads of it and nothing more, and the rest is reported.
// Runs `tidewell report` against `server` in `dir` (working directory "work"), logging warnings.
ProcessResult run_report(const TempDir& dir, const TestTls& tls, const BodyServer& server) {
  ProcessOptions options;
  options.args = {"report"};
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder"},
                 {"CHURCH_PASSWORD", kPassword},
                 {"WORKING_PATH", (dir.path() / "work").string()},
                 {"SERVICE_ORIGIN", server.origin("localhost")},
                 {"IDENTITY_ORIGIN", server.origin("127.0.0.1")},
                 {"SSL_CERT_FILE", tls.ca_cert},
                 {"CURL_CA_BUNDLE", tls.ca_cert},
                 {"TIDEWELL_LOG", "warn"},
                 {"no_proxy", "*"},
                 {"NO_PROXY", "*"}};
  std::filesystem::create_directories(dir.path() / "work");
  return run_process(TIDEWELL_BINARY, options);
}

TEST(Hostile, BodiesNestedDeepCostOnlyTheirBadElements) {
  TempDir tls_dir;
  const TestTls tls = make_test_tls(tls_dir.path());
  BodyServer server(tls, deep_bodies(2'000'000));
  TempDir dir;
  ProcessResult r = run_report(dir, tls, server);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.find("Ran into an error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  - Ana"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Deep"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("WARN  tidewell::persons] Unable to parse person: Object {\"areaName\": String(\"Harbour\"), "
                       "\"districtId\": Number(1), \"firstName\": String(\"Deep\"), "),
            std::string::npos)
      << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("\"zuzedaziStatusId\": Number(20), ..}\n"), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("WARN  tidewell::persons] Unable to parse timeline event: Array [..]\n"), std::string::npos)
      << r.err.substr(0, 2000);
  // The cache holds what was read: the one good person.
  const auto cache = std::filesystem::directory_iterator(dir.path() / "work" / "people_lists")->path();
  std::ifstream in(cache);
  const std::string cached((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(cached.find("\"p-good\""), std::string::npos);
  EXPECT_EQ(cached.find("p-deep"), std::string::npos);
}

// A people list and a timeline of many bad elements each (small ones: the log would be the
// cost): the first few of each body are logged, then one line counts the rest, so the log stays
// small whatever the service sends.
TEST(Hostile, ManyBadElementsAreLoggedAsAFewAndACount) {
  const std::size_t bad = 20'000;
  std::string people = "{\"persons\":[";
  std::string timeline = "[";
  for (std::size_t i = 0; i < bad; ++i) {
    people += R"({"personGuid":"p-bad","firstName":"Bad","zuzedaziStatusId":15},)";
    timeline += R"({"timelineItemType":"NOT_A_KIND","itemDate":1},)";
  }
  people += good_person().dump() + "]}";
  timeline += "7]";
  TempDir tls_dir;
  const TestTls tls = make_test_tls(tls_dir.path());
  BodyServer server(tls, {people, timeline});
  TempDir dir;
  ProcessResult r = run_report(dir, tls, server);
  EXPECT_EQ(r.exit_status, 0) << r.err.substr(0, 2000);
  EXPECT_NE(r.out.find("\n  - Ana"), std::string::npos) << r.out;
  auto count = [&](const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = r.err.find(part); at != std::string::npos; at = r.err.find(part, at + 1)) ++n;
    return n;
  };
  const std::size_t shown = persons::kBadElementsShown;
  EXPECT_EQ(count("WARN  tidewell::persons] Unable to parse person: "), shown) << r.err.substr(0, 2000);
  EXPECT_EQ(count("WARN  tidewell::persons] Unable to parse timeline event: "), shown) << r.err.substr(0, 2000);
  EXPECT_EQ(count("WARN  tidewell::persons] Unable to parse " + std::to_string(bad - shown) + " more persons (" +
                  std::to_string(bad) + " in all, the first " + std::to_string(shown) + " shown)\n"),
            1u)
      << r.err.substr(0, 2000);
  EXPECT_EQ(
      count("WARN  tidewell::persons] Unable to parse " + std::to_string(bad + 1 - shown) + " more timeline events (" +
            std::to_string(bad + 1) + " in all, the first " + std::to_string(shown) + " shown)\n"),
      1u)
      << r.err.substr(0, 2000);
  EXPECT_LT(r.err.size(), 64u * 1024) << r.err.substr(0, 2000);
}

}  // namespace
}  // namespace tidewell::testing::hostile_test
