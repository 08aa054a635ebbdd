// The policy every request is held to, checked through http::Client and http::Multi on a
// scripted transport: which hops are sent, what each carries, and what comes back. What users
// meet on the wire (TLS, streaming, decoding) is checked against a real server in http_test.
#include "lib/http_policy.hpp"

#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "app/log_targets.hpp"
#include "lib/cookie_jar.hpp"
#include "lib/error.hpp"
#include "lib/http_client.hpp"
#include "lib/http_multi.hpp"
#include "log_capture.hpp"
#include "scripted_transport.hpp"

namespace tidewell::http {
namespace {

using testing::ScriptedTransport;

const std::string kA = "https://a.example";
const std::string kB = "https://b.example";

class HttpPolicyTest : public ::testing::Test {
 protected:
  HttpPolicyTest()
      : script_(std::make_shared<ScriptedTransport::Script>()),
        client_(std::make_unique<ScriptedTransport>(script_), jar_, log::church()) {}

  void answer(const std::string& url, ScriptedTransport::Answer answer) {
    ScriptedTransport::answer(*script_, url, std::move(answer));
  }
  // The URLs of the hops sent, in order.
  std::vector<std::string> hop_urls() const {
    std::vector<std::string> urls;
    for (const auto& hop : script_->hops) urls.push_back(hop.request.url);
    return urls;
  }
  static std::optional<std::string> header(const Request& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
      if (equals_ignoring_case(key, name)) return value;
    return std::nullopt;
  }

  // The three ways a request is sent: each must apply the whole policy.
  enum class Driver { Client, Multi, Streamed };
  static constexpr Driver kDrivers[] = {Driver::Client, Driver::Multi, Driver::Streamed};
  static const char* name(Driver driver) {
    return driver == Driver::Client ? "client" : driver == Driver::Multi ? "multi" : "streamed";
  }
  Response send(Driver driver, const Request& request) {
    if (driver == Driver::Client) return client_.send(request);
    if (driver == Driver::Streamed) {
      Response answer;
      client_.send_streamed(request, [&](const Response& head, std::istream& body) {
        answer = head;
        answer.body.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
      });
      return answer;
    }
    Multi multi(client_, 2);
    multi.start(request, 7);
    std::vector<Multi::Outcome> ended = multi.wait();
    EXPECT_EQ(ended.size(), 1u);
    if (ended.empty()) throw std::runtime_error("nothing ended");
    EXPECT_EQ(ended[0].tag, 7u);
    if (ended[0].error) throw *ended[0].error;
    return std::move(*ended[0].response);
  }
  void reset() {
    script_->answers.clear();
    script_->hops.clear();
    script_->checks.clear();
    jar_.clear();
  }

  std::shared_ptr<ScriptedTransport::Script> script_;
  cookie_jar::CookieJar jar_;
  Client client_;
};

TEST_F(HttpPolicyTest, FollowsTwoRedirectsResolvedAgainstEachHopAndReturnsTheThird) {
  for (Driver driver : kDrivers) {
    SCOPED_TRACE(name(driver));
    reset();
    answer(kA + "/one/start", ScriptedTransport::redirect(302, "next?x=1"));
    answer(kA + "/one/next?x=1", ScriptedTransport::redirect(301, "//b.example/far"));
    answer(kB + "/far", ScriptedTransport::redirect(307, "/further"));
    testing::LogCapture capture;
    Response response = send(driver, {Method::Get, kA + "/one/start", {}, {}});
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(response.url, kB + "/far");
    EXPECT_EQ(hop_urls(), (std::vector<std::string>{kA + "/one/start", kA + "/one/next?x=1", kB + "/far"}));
    EXPECT_EQ(capture.messages(spdlog::level::info, "tidewell::church"),
              (std::vector<std::string>{"Redirecting to " + kA + "/one/next", "Redirecting to " + kB + "/far"}));
  }
  // A redirect without a usable Location is the answer itself.
  for (const char* location : {"mailto:someone", "file:///etc/passwd", "https://[::1/"}) {
    reset();
    answer(kA + "/", ScriptedTransport::redirect(302, location));
    EXPECT_EQ(client_.send({Method::Get, kA + "/", {}, {}}).status, 302) << location;
    EXPECT_EQ(script_->hops.size(), 1u);
  }
}

// What a followed redirect keeps of a POST, and of its Authorization, by status and origin.
TEST_F(HttpPolicyTest, ARedirectKeepsOrDropsTheBodyAndAuthorization) {
  struct Case {
    long status;
    std::string target;
    Method method;       // of the second hop
    bool body;           // the second hop carries the body and its Content-Type
    bool authorization;  // the second hop carries Authorization
  };
  const Case cases[] = {
      {301, kA + "/to", Method::Get, false, true},
      {302, kA + "/to", Method::Get, false, true},
      {303, kA + "/to", Method::Get, false, true},
      {307, kA + "/to", Method::Post, true, true},
      {308, kA + "/to", Method::Post, true, true},
      {302, kB + "/to", Method::Get, false, false},
      {303, "https://A.example:443/to", Method::Get, false, false},  // host case makes another origin
      {302, "https://a.example:443/to", Method::Get, false, true},   // the default port is the same origin
  };
  for (Driver driver : kDrivers)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(driver)) + " " + std::to_string(c.status) + " to " + c.target);
      reset();
      answer(kA + "/form", ScriptedTransport::redirect(c.status, c.target));
      answer(c.target, {200, {}, "done", std::nullopt});
      Request post{Method::Post, kA + "/form", {{"Authorization", "Bearer t"}, {"Content-Type", "text/plain"}}, "pw"};
      EXPECT_EQ(send(driver, post).body, "done");
      ASSERT_EQ(script_->hops.size(), 2u);
      const Request& second = script_->hops[1].request;
      EXPECT_EQ(second.method, c.method);
      EXPECT_EQ(second.body.has_value(), c.body);
      EXPECT_EQ(header(second, "Content-Type").has_value(), c.body);
      EXPECT_EQ(header(second, "Authorization").has_value(), c.authorization);
    }
}

// Refused before the hop that would break the rule: nothing of it is sent.
TEST_F(HttpPolicyTest, RefusesPlainHttpElsewhereABodyToAnotherOriginAndControlCharacters) {
  struct Case {
    std::string name;
    Request request;
    std::optional<ScriptedTransport::Answer> first;  // the first hop's answer, when one is sent
    std::string error;                               // how display() starts
  };
  const Case cases[] = {
      {"plain http",
       {Method::Get, "http://a.example/x?code=secret", {}, {}},
       std::nullopt,
       "Could not send a request to http://a.example/x"},
      {"a name like a loopback address",
       {Method::Get, "http://127.0.0.1.evil.example/", {}, {}},
       std::nullopt,
       "Could not send a request to http://127.0.0.1.evil.example/"},
      {"a line break in a header",
       {Method::Get, kA + "/", {{"Authorization", "Bearer t\r\nX: y"}}, {}},
       std::nullopt,
       "The value of the request header Authorization holds a control character"},
      {"a redirect to plain http",
       {Method::Get, kA + "/", {}, {}},
       ScriptedTransport::redirect(302, "http://b.example/next?code=secret"),
       "Could not follow the redirect to http://b.example/next"},
      {"a 307 with the body to another origin",
       {Method::Post, kA + "/", {}, "pw"},
       ScriptedTransport::redirect(307, kB + "/answer"),
       "Could not follow the redirect to " + kB + "/answer"},
      {"a 308 with the body to another port",
       {Method::Post, kA + "/", {}, "pw"},
       ScriptedTransport::redirect(308, kA + ":8443/answer"),
       "Could not follow the redirect to " + kA + ":8443/answer"},
  };
  for (Driver driver : kDrivers)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(driver)) + " " + c.name);
      reset();
      if (c.first) answer(c.request.url, *c.first);
      try {
        send(driver, c.request);
        ADD_FAILURE() << "sent";
      } catch (const Error& e) {
        EXPECT_EQ(e.display().rfind(c.error, 0), 0u) << e.display();
        EXPECT_EQ(e.display().find("secret"), std::string::npos) << e.display();
      }
      EXPECT_EQ(script_->hops.size(), c.first ? 1u : 0u);
    }
  // Plain http to this machine is allowed, and so is a redirect there.
  reset();
  answer(kA + "/", ScriptedTransport::redirect(302, "http://127.0.0.1:8080/local"));
  answer("http://127.0.0.1:8080/local", {200, {}, "here", std::nullopt});
  EXPECT_EQ(client_.send({Method::Get, kA + "/", {}, {}}).body, "here");
}

// Each hop sends the jar's cookies for its own URL and stores those its answer sets.
TEST_F(HttpPolicyTest, EveryHopSendsAndStoresItsOwnCookies) {
  for (Driver driver : kDrivers) {
    SCOPED_TRACE(name(driver));
    reset();
    jar_.store(kB + "/", "theirs=1; Path=/");
    answer(kA + "/login", ScriptedTransport::redirect(302, "/landing", {{"Set-Cookie", "sid=abc; Path=/; Secure"}}));
    answer(kA + "/landing", ScriptedTransport::redirect(302, kB + "/"));
    answer(kB + "/", {200, {{"Set-Cookie", "seen=1"}}, "", std::nullopt});
    send(driver, {Method::Get, kA + "/login", {{"Cookie", "mine=2"}}, {}});
    ASSERT_EQ(script_->hops.size(), 3u);
    // A Cookie header of the request's own is kept, the jar's follows it.
    EXPECT_EQ(script_->hops[0].request.headers, (Headers{{"Cookie", "mine=2"}}));
    EXPECT_EQ(script_->hops[1].request.headers, (Headers{{"Cookie", "mine=2"}, {"Cookie", "sid=abc"}}));
    EXPECT_EQ(script_->hops[2].request.headers, (Headers{{"Cookie", "mine=2"}, {"Cookie", "theirs=1"}}));
    EXPECT_EQ(jar_.cookie_header(kB + "/"), "theirs=1; seen=1");
    EXPECT_EQ(jar_.cookie_header("http://a.example/"), "");  // Secure
  }
}

// The whole chain has the client's time limit: each hop is handed what is left of it, and a
// chain with none left sends nothing more.
TEST_F(HttpPolicyTest, EachHopIsHandedTheTimeLeftOfTheChain) {
  answer(kA + "/", ScriptedTransport::redirect(302, "/next"));
  answer(kA + "/next", {200, {}, "", std::nullopt});
  client_.send({Method::Get, kA + "/", {}, {}});
  ASSERT_EQ(script_->hops.size(), 2u);
  EXPECT_LE(script_->hops[0].time_left, kTimeLimit);
  EXPECT_GT(script_->hops[0].time_left, kTimeLimit - std::chrono::seconds(10));
  EXPECT_LE(script_->hops[1].time_left, script_->hops[0].time_left);

  for (Driver driver : kDrivers) {
    SCOPED_TRACE(name(driver));
    reset();
    client_.set_time_limit_for_testing(std::chrono::milliseconds(0));
    try {
      send(driver, {Method::Get, kA + "/?token=secret", {}, {}});
      ADD_FAILURE() << "sent without time left";
    } catch (const Error& e) {
      EXPECT_EQ(e.one_line(), "error sending request for url (" + kA + "/): operation timed out");
    }
    EXPECT_TRUE(script_->hops.empty());
  }
}

// A hop's failure and the body limit come through unchanged, with the request's own limit.
TEST_F(HttpPolicyTest, ATransportFailureIsTheRequestsError) {
  for (Driver driver : kDrivers) {
    SCOPED_TRACE(name(driver));
    reset();
    answer(kA + "/", ScriptedTransport::redirect(302, "/big"));
    answer(kA + "/big", {200, {}, std::string(11, 'x'), std::nullopt});
    try {
      send(driver, {Method::Get, kA + "/", {}, {}, 10});
      ADD_FAILURE() << "a body over the limit was taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.one_line(),
                "error sending request for url (" + kA + "/big): the response body is larger than 10 bytes");
    }
    EXPECT_EQ(script_->hops.at(1).request.body_limit, 10u);
  }
}

// A streamed request drops the bodies of the redirects it follows and reads the answer's; what
// the reader throws comes out once the answer's cookies are stored.
TEST_F(HttpPolicyTest, AStreamedRequestReadsOnlyTheAnswersBody) {
  answer(kA + "/", ScriptedTransport::redirect(303, "/list"));
  answer(kA + "/list", {200, {{"Set-Cookie", "page=2"}}, "[1,2,3]", std::nullopt});
  std::string read;
  client_.send_streamed({Method::Get, kA + "/", {}, {}}, [&](const Response& head, std::istream& body) {
    EXPECT_EQ(head.url, kA + "/list");
    read.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
  });
  EXPECT_EQ(read, "[1,2,3]");
  EXPECT_EQ(script_->checks, (std::vector<Transport::Body>{Transport::Body::Skip, Transport::Body::Read}));

  reset();
  answer(kA + "/", {200, {{"Set-Cookie", "early=1"}}, "x", std::nullopt});
  EXPECT_THROW(client_.send_streamed({Method::Get, kA + "/", {}, {}},
                                     [](const Response&, std::istream&) { throw std::runtime_error("reader"); }),
               std::runtime_error);
  EXPECT_EQ(jar_.cookie_header(kA + "/"), "early=1");
}

// Several requests at once: each ends by its own tag, its redirects followed inside, a refused
// one or a failed one ending as an error while the others go on.
TEST_F(HttpPolicyTest, MultiFollowsEachRequestsRedirectsAndEndsEachByItsTag) {
  answer(kA + "/1", ScriptedTransport::redirect(302, "/1b"));
  answer(kA + "/1b", {200, {}, "one", std::nullopt});
  answer(kA + "/2", ScriptedTransport::redirect(302, "http://b.example/"));
  answer(kA + "/3", {0, {}, "", "Connection reset by peer"});
  Multi multi(client_, 3);
  multi.start({Method::Get, kA + "/1", {}, {}}, 1);
  multi.start({Method::Get, kA + "/2", {}, {}}, 2);
  multi.start({Method::Get, kA + "/3", {}, {}}, 3);
  EXPECT_EQ(multi.in_flight(), 3u);
  EXPECT_THROW(multi.start({Method::Get, "http://b.example/", {}, {}}, 4), Error);
  EXPECT_EQ(multi.in_flight(), 3u);

  std::map<std::uint64_t, std::string> outcomes;
  while (multi.in_flight() > 0) {
    for (Multi::Outcome& outcome : multi.wait()) {
      ASSERT_NE(outcome.response.has_value(), outcome.error.has_value());
      outcomes[outcome.tag] = outcome.response ? outcome.response->body : outcome.error->one_line();
    }
  }
  EXPECT_TRUE(multi.wait().empty());
  EXPECT_EQ(outcomes[1], "one");
  EXPECT_EQ(outcomes[2].rfind("Could not follow the redirect to http://b.example/", 0), 0u) << outcomes[2];
  EXPECT_EQ(outcomes[3], "error sending request for url (" + kA + "/3): Connection reset by peer");
  for (const auto& hop : script_->hops) EXPECT_TRUE(hop.parallel) << hop.request.url;
}

}  // namespace
}  // namespace tidewell::http
