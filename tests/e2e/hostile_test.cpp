// Hostile servers end to end: the built program signs in against a TLS server on loopback
// (trusted through the test CA) that tries to pull the password or the token out of it: a
// redirect of the password step to plain http on another host or to another https origin, a
// success link to plain http, a token response cut short; and origin settings whose host only
// looks like loopback. Each attack must end in a clear error with nothing sent where it should
// not go and no secret shown.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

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
enum class Attack { RedirectToPlainHttp, RedirectToOtherOrigin, PlainHttpSuccessLink, CutTokenResponse };

// A sign-in server on 127.0.0.1 that plays by the rules until the step its attack names.
// Service origin https://localhost:P, identity origin https://127.0.0.1:P: two origins, one server.
class HostileServer {
 public:
  HostileServer(const TestTls& tls, Attack attack) : server_(tls.leaf_cert.c_str(), tls.leaf_key.c_str()) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<script>var c = {"stateToken":"st1", "x":1};</script>)", "text/html");
    });
    server_.Post("/idp/idx/introspect", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"stateHandle":"h1"})", "application/json");
    });
    server_.Post("/idp/idx/identify", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"stateHandle":"h2"})", "application/json");
    });
    server_.Post("/idp/idx/challenge/answer", [this, attack](const httplib::Request&, httplib::Response& res) {
      switch (attack) {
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
          res.set_content(json{{"success", {{"href", origin("localhost") + "/callback"}}}}.dump(), "application/json");
          return;
      }
    });
    server_.Post("/steal", [this](const httplib::Request& req, httplib::Response& res) {
      stolen_ += req.body;
      res.set_content("{}", "application/json");
    });
    server_.Get("/callback", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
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

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::string stolen_;
};

ProcessResult run_generate(const TempDir& dir, const TestTls& tls, const std::string& service,
                           const std::string& identity) {
  ProcessOptions options;
  options.args = {"generate"};
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder"},       {"CHURCH_PASSWORD", kPassword},
                 {"WORKING_PATH", (dir.path() / "work").string()},
                 {"SERVICE_ORIGIN", service},        {"IDENTITY_ORIGIN", identity},
                 {"SSL_CERT_FILE", tls.ca_cert},     {"CURL_CA_BUNDLE", tls.ca_cert},
                 {"TIDEWELL_LOG", "info"},           {"no_proxy", "*"},
                 {"NO_PROXY", "*"}};
  std::filesystem::create_directories(dir.path() / "work");
  return run_process(TIDEWELL_BINARY, options);
}

TEST(Hostile, SignInAttacksEndInAClearErrorAndLeakNothing) {
  TempDir tls_dir;
  const TestTls tls = make_test_tls(tls_dir.path());
  struct Case {
    Attack attack;
    std::string error;  // the error line starts so
  };
  const Case cases[] = {
      {Attack::RedirectToPlainHttp,
       "Could not follow the redirect to http://example.invalid/idp/idx/challenge/answer\n\nCaused by:\n"
       "    plain http is allowed to loopback hosts only"},
      {Attack::RedirectToOtherOrigin, "Could not follow the redirect to https://localhost:"},
      {Attack::PlainHttpSuccessLink,
       "Could not send a request to http://example.invalid/callback\n\nCaused by:\n"
       "    plain http is allowed to loopback hosts only"},
      {Attack::CutTokenResponse,
       "error decoding response body: not valid JSON at byte 43: syntax error while parsing value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attack));
    HostileServer server(tls, c.attack);
    TempDir dir;
    ProcessResult r = run_generate(dir, tls, server.origin("localhost"), server.origin("127.0.0.1"));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find(kErrorPrefix + c.error), std::string::npos) << r.out;
    EXPECT_EQ(server.stolen(), "");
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
  for (const char* origin : {"http://127.evil.example", "http://127.0.0.1.evil.example:8080", "http://localhost.evil.example"}) {
    SCOPED_TRACE(origin);
    TempDir dir;
    ProcessResult r = run_generate(dir, tls, origin, "https://127.0.0.1:1");
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_NE(r.err.find("SERVICE_ORIGIN must use https (plain http is allowed for loopback hosts only)"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace tidewell::testing::hostile_test
