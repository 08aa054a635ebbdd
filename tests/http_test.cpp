/*
 * Sends requests through Client and Multi to servers on loopback and checks what comes back, what
 * the servers saw, and what stays in the cookie jar and the log. A test registers its handlers on
 * server_, starts it, and then builds the client by its first call of client() or send(), because
 * URLs need the bound port. Loops over kDrivers repeat the same cases by each way of sending, with
 * send() turning the three outcomes into one form: a Response or a thrown Error. Handlers run on
 * server threads, so the counters they share with a test are atomics or sit behind a mutex. The
 * closing test, of path encoding, needs no server.
 */
#include "lib/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <zlib.h>

#include "log_capture.hpp"
#include "app/log_targets.hpp"
#include "lib/cookie_jar.hpp"
#include "lib/error.hpp"
#include "lib/http_multi.hpp"
#include "logging_proxy.hpp"
#include "ports.hpp"
#include "temp_dir.hpp"
#include "test_tls.hpp"

namespace tidewell::http {
namespace {

// A local HTTPS server on a free port of 127.0.0.1, serving from its own thread.
class TlsServer {
 public:
  explicit TlsServer(const testing::TestTls& tls) : server_(tls.leaf_cert.c_str(), tls.leaf_key.c_str()) {
    // The server closes a kept-alive connection after a set number of requests; the high count
    // keeps that from happening in the middle of a loop of cases or of the test that counts
    // connections.
    server_.set_keep_alive_max_count(1000);
  }
  ~TlsServer() {
    // The thread is joinable only once start() has bound a port, so a server that was never
    // started has nothing to end. Otherwise the listening loop must be seen running first: a
    // stop() that comes before it has no effect, and join() would then wait forever.
    if (thread_.joinable()) {
      while (!server_.is_running()) std::this_thread::yield();
      server_.stop();
      thread_.join();
    }
  }
  httplib::SSLServer& operator*() { return server_; }
  httplib::SSLServer* operator->() { return &server_; }
  // Binds on the calling thread, so the port is known and url() can be used as soon as this
  // returns, even if the new thread has not begun to accept. The ASSERT leaves only this method,
  // not the test that called it.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

// The certificates are made once and shared by the tests of the suite, while server, jar and
// client are new for each test. client_ is declared last and so is destroyed first, before the jar
// it was built with and the server it talks to.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    // The folder has to exist first, as the certificate files are made in it; the teardown goes
    // the other way round.
    tls_ = new testing::TestTls(testing::make_test_tls(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete dir_;
  }

  void SetUp() override {
    // Never use a proxy.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    // Created but not yet listening, which leaves the test room to add its handlers before it
    // calls start().
    server_ = std::make_unique<TlsServer>(*tls_);
  }

  // Builds the client after the handlers are registered and the server has started.
  Client& client() {
    // Trusts the test CA as a bundle file, the way users point the program at one.
    if (!client_) client_ = std::make_unique<Client>(jar_, log::church(), Trust{tls_->ca_cert.string(), {}, {}});
    // The same client serves the rest of the test, which is what lets connections, time limit and
    // cookies carry over between calls. A test that needs other settings puts its own client into
    // client_ first, and this method then hands that one out.
    return *client_;
  }
  // Goes by the plain client even inside a loop over the drivers, so it serves to look at the
  // state another driver left behind.
  Response get(const std::string& path) { return client().send({Method::Get, server_->url(path), {}, {}}); }

  // The three ways a request is sent: by the client alone, as one transfer of a Multi driver on
  // the client's behalf, or by the client with the body streamed to a reader. Each must keep
  // every rule of a hop and of the redirect policy.
  enum class Driver { Client, Multi, Streamed };
  // A driver added here needs its own branch in name() and in send() as well: a value neither
  // knows is labelled "streamed" by the one and sent through Multi by the other.
  static constexpr Driver kDrivers[] = {Driver::Client, Driver::Multi, Driver::Streamed};
  static const char* name(Driver driver) {
    return driver == Driver::Client ? "client" : driver == Driver::Multi ? "multi" : "streamed";
  }

  // Sends `request` by `driver`; a request that ends without a response throws its Error.
  Response send(Driver driver, const Request& request) {
    if (driver == Driver::Client) return client().send(request);
    if (driver == Driver::Streamed) {
      // The head arrives with an empty body, so the reader copies it and fills in the body by
      // reading the stream to its end. The result can then be compared like one from Client::send.
      Response answer;
      client().send_streamed(request, [&](const Response& head, std::istream& body) {
        answer = head;
        answer.body.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
      });
      return answer;
    }
    Multi multi(client(), 2);
    // The tag is an arbitrary number that has to come back with the outcome, which shows the
    // outcome belongs to this request.
    multi.start(request, 7);
    std::vector<Multi::Outcome> ended = multi.wait();
    // ASSERT macros return without a value and cannot be used in a method that returns a Response.
    // With an empty list, at(0) throws instead, which ends the test.
    EXPECT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.at(0).tag, 7u);
    // Multi reports a failure as a value; throwing it lets the catch blocks of the tests serve all
    // three drivers.
    if (ended.at(0).error) throw *ended.at(0).error;
    return std::move(*ended.at(0).response);
  }

  static testing::TempDir* dir_;
  static testing::TestTls* tls_;
  std::unique_ptr<TlsServer> server_;
  cookie_jar::CookieJar jar_;
  std::unique_ptr<Client> client_;
};

testing::TempDir* HttpTest::dir_ = nullptr;
testing::TestTls* HttpTest::tls_ = nullptr;

TEST_F(HttpTest, VerifiesTheServerAgainstTheConfiguredBundleAndSendsTheUserAgent) {
  (*server_)->Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("User-Agent"), "text/plain");
  });
  server_->start();

  // Built without a Trust, so it falls back on the default certificates, which do not include the
  // CA made for this run. The later get() succeeds against the same server because client() names
  // that CA.
  Client untrusting(jar_, log::church());
  try {
    untrusting.send({Method::Get, server_->url("/ua"), {}, {}});
    FAIL() << "an unknown CA was accepted";
  } catch (const Error& e) {
    EXPECT_NE(e.display().find("error sending request for url"), std::string::npos) << e.display();
  }

  Response response = get("/ua");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kUserAgent);
}

// A request that fails on the certificates ends with a hint naming the certificates trusted
// and the setting that chose them, by every driver; a failure of another kind does not.
TEST_F(HttpTest, ACertificateFailureEndsWithTheTrustsHint) {
  (*server_)->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server_->start();
  // A path inside the suite's folder where no file is made, used below both as a CA file and as a
  // CA folder.
  const std::string missing = (dir_->path() / "missing.pem").string();
  struct Case {
    std::string name;
    Trust trust;
    std::string url;
    std::string hint;                       // how the last cause starts; empty: no hint
    std::vector<std::string> missing = {};  // the causes before the hint that say what is not there
  };
  const std::string folder = dir_->path().string();
  // The three fields of Trust stand, in order, for the values of CURL_CA_BUNDLE, SSL_CERT_FILE and
  // SSL_CERT_DIR, as the expected texts show. The last case trusts the right CA but meets a port
  // nobody listens on, so it fails before any certificate is looked at and must get no hint.
  const Case cases[] = {
      {"the system's store", Trust{}, server_->url("/"), "The certificates trusted come from the system's store"},
      {"a CA file that does not exist",
       Trust{missing, {}, {}},
       server_->url("/"),
       "The certificates trusted come from the CA file \"" + missing + "\" named by CURL_CA_BUNDLE. Point ",
       {"the CA file \"" + missing + "\" named by CURL_CA_BUNDLE does not exist"}},
      {"a CA file that is a folder, a CA folder that does not exist",
       Trust{{}, folder, missing},
       server_->url("/"),
       "The certificates trusted come from the CA file \"" + folder + "\" named by SSL_CERT_FILE, and the CA folder",
       {"the CA file \"" + folder + "\" named by SSL_CERT_FILE is a folder, not a file",
        "the CA folder \"" + missing + "\" named by SSL_CERT_DIR does not exist"}},
      {"no connection", Trust{tls_->ca_cert.string(), {}, {}},
       "https://127.0.0.1:" + std::to_string(testing::unused_port()) + "/", ""},
  };
  for (const Case& c : cases) {
    for (Driver driver : kDrivers) {
      SCOPED_TRACE(c.name + " (" + name(driver) + ")");
      // The trust is fixed when a client is built, so each case gets a new one. Setting client_
      // here keeps client() from building its usual one when send() asks for it.
      client_ = std::make_unique<Client>(jar_, log::church(), c.trust);
      try {
        send(driver, {Method::Get, c.url, {}, {}});
        ADD_FAILURE() << "the request succeeded";
      } catch (const Error& e) {
        EXPECT_EQ(e.message().rfind("error sending request for url", 0), 0u) << e.display();
        ASSERT_FALSE(e.causes().empty());
        // The causes are the transport's own failure, then one for each thing that is not there,
        // then the hint. The system's store gives 2, the missing CA file 3, the folder case 2 + 2
        // = 4, and the refused connection just 1.
        EXPECT_EQ(e.causes().size(), c.hint.empty() ? 1u : 2u + c.missing.size()) << e.display();
        if (!c.hint.empty()) {
          EXPECT_EQ(e.causes().back().rfind(c.hint, 0), 0u) << e.display();
          // Cuts off the transport's cause at the front and the hint at the back; what is left
          // must match the case in content and order, and is empty for the system's store.
          std::vector<std::string> missing(e.causes().begin() + 1, e.causes().end() - 1);
          EXPECT_EQ(missing, c.missing) << e.display();
        }
      }
    }
  }
}

TEST_F(HttpTest, FollowsTwoRedirectsAndReturnsTheThird) {
  std::atomic<int> end_hits{0};
  // /chain/N redirects to /chain/N-1 (with a query and a fragment) until /chain/0.
  (*server_)->Get(R"(/chain/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // Counting down makes the length of a chain readable from its path: /chain/3 would need three
    // redirects to reach the end, one more than is followed.
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      ++end_hits;
      res.set_content("end", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/chain/" + std::to_string(n - 1) + "?state=secret#frag");
    // Redirects carry a body of their own so that a test can tell whose body came back when the
    // last answer is itself a redirect.
    res.set_content("hop " + std::to_string(n), "text/plain");
  });
  (*server_)->Get("/absolute", [&](const httplib::Request&, httplib::Response& res) {
    // The URL is put together when the request arrives, because the port is not yet known when the
    // handler is registered.
    res.set_redirect(server_->url("/chain/1?x=1"), 301);
  });
  (*server_)->Get("/fragment", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("#part", 307); });
  server_->start();

  struct Case {
    std::string path;
    long status;
    std::string body, final_path;
    std::vector<std::string> logged;
    int end_hits;
  };
  const std::string a = server_->url("");
  // For /chain/3 the client goes on to /chain/2 and /chain/1, then stops: the 302 of /chain/1 is
  // the answer, with "hop 1" as its body and no hit on the end. "#part" resolves to the page
  // itself, so /fragment is asked for three times and logged twice. The logged targets lack query
  // and fragment, which keeps state=secret out of the log.
  const Case cases[] = {
      {"/chain/1", 200, "end", "/chain/0?state=secret#frag", {a + "/chain/0"}, 1},
      {"/chain/2", 200, "end", "/chain/0?state=secret#frag", {a + "/chain/1", a + "/chain/0"}, 1},
      {"/chain/3", 302, "hop 1", "/chain/1?state=secret#frag", {a + "/chain/2", a + "/chain/1"}, 0},
      {"/absolute", 200, "end", "/chain/0?state=secret#frag", {a + "/chain/1", a + "/chain/0"}, 1},
      {"/fragment", 307, "", "/fragment#part", {a + "/fragment", a + "/fragment"}, 0},
  };
  for (Driver driver : kDrivers)
    for (const Case& c : cases) {
      SCOPED_TRACE(name(driver));
      // Counted afresh for each case and driver, so a hit on the end left from an earlier chain
      // cannot count for one that must stop short of it.
      end_hits = 0;
      testing::LogCapture capture;
      Response response = send(driver, {Method::Get, server_->url(c.path), {}, {}});
      EXPECT_EQ(response.status, c.status) << c.path;
      EXPECT_EQ(response.body, c.body) << c.path;
      EXPECT_EQ(response.url, server_->url(c.final_path)) << c.path;
      EXPECT_EQ(end_hits, c.end_hits) << c.path;
      std::string expected;
      for (const std::string& target : c.logged) expected += "INFO  tidewell::church] Redirecting to " + target + "\n";
      std::string logged = capture.text();
      std::string lines;
      // Picks the INFO lines out of the captured text, each from its level to its line end, so
      // that whatever stands before the level and lines of other levels do not matter. The
      // comparison still fails on an INFO line too many or out of order.
      for (size_t pos = 0; (pos = logged.find("INFO  ", pos)) != std::string::npos;) {
        size_t end = logged.find('\n', pos);
        lines += logged.substr(pos, end + 1 - pos);
        pos = end;
      }
      EXPECT_EQ(lines, expected) << c.path;
    }
}

TEST_F(HttpTest, RedirectsTurnPostIntoGetExceptFor307And308AndDropAuthorizationAcrossOrigins) {
  (*server_)->Post(R"(/redirect/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/echo", std::stoi(req.matches[1]));
  });
  (*server_)->Get("/cross", [&](const httplib::Request&, httplib::Response& res) {
    // Same server and port, but the host name differs, and that alone makes it another origin. The
    // test certificate has to be valid for both names, or this hop would fail in the handshake
    // instead of showing what it carries.
    res.set_redirect(server_->url("/echo", "localhost"), 302);
  });
  (*server_)->Get(
      "/same", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server_->url("/echo"), 302); });
  // Writes back what reached the server, an absent header showing as nothing after its "=". The
  // method, the size of the body and the two headers are thereby checked with one string.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " body=" + std::to_string(req.body.size()) +
                        " auth=" + req.get_header_value("Authorization") + " expect=" + req.get_header_value("Expect"),
                    "text/plain");
  };
  (*server_)->Get("/echo", echo);
  (*server_)->Post("/echo", echo);
  server_->start();

  const std::string big(1100 * 1024, 'x');  // over libcurl's threshold for "Expect: 100-continue"
  struct Case {
    Method method;
    std::string path;
    std::string expected;
  };
  // A POST answered by 301, 302 or 303 arrives as a GET with body=0, while 307 and 308 repeat the
  // POST with all 1126400 bytes. The empty expect= in each row shows that no Expect header was
  // sent, even with a body of that size.
  const Case cases[] = {
      {Method::Post, "/redirect/301", "GET body=0 auth=Bearer t expect="},
      {Method::Post, "/redirect/302", "GET body=0 auth=Bearer t expect="},
      {Method::Post, "/redirect/303", "GET body=0 auth=Bearer t expect="},
      {Method::Post, "/redirect/307", "POST body=" + std::to_string(big.size()) + " auth=Bearer t expect="},
      {Method::Post, "/redirect/308", "POST body=" + std::to_string(big.size()) + " auth=Bearer t expect="},
      {Method::Get, "/same", "GET body=0 auth=Bearer t expect="},
      {Method::Get, "/cross", "GET body=0 auth= expect="},
  };
  for (Driver driver : kDrivers)
    for (const Case& c : cases) {
      SCOPED_TRACE(name(driver));
      Request request{c.method, server_->url(c.path), {{"Authorization", "Bearer t"}}, {}};
      // A GET leaves the body unset, which is not the same as an empty one; only the POST cases
      // get a body and the Content-Type that describes it.
      if (c.method == Method::Post) {
        request.headers.emplace_back("Content-Type", "text/plain");
        request.body = big;
      }
      Response response = send(driver, request);
      EXPECT_EQ(response.status, 200) << c.path;
      EXPECT_EQ(response.body, c.expected) << c.path;
    }
}

TEST_F(HttpTest, CookiesSetOnARedirectHopAreSentLater) {
  (*server_)->Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_redirect("/landing", 302);
  });
  (*server_)->Get("/landing", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  server_->start();

  // The first body comes from the landing page within the same chain, so the cookie of the 302
  // must be stored before the next hop is put together. The second request then shows that the
  // cookie outlasts the chain.
  EXPECT_EQ(get("/login").body, "session=abc");
  EXPECT_EQ(get("/landing").body, "session=abc");
}

TEST_F(HttpTest, ReusesOneConnectionAcrossRequests) {
  // Each new TCP connection comes from a port of its own on the client's side, so the number of
  // different ports seen is the number of connections opened.
  std::set<int> client_ports;
  std::mutex mutex;
  (*server_)->Get("/port", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    client_ports.insert(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  (*server_)->Post("/port", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    client_ports.insert(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  server_->start();

  get("/port");
  // A POST between the GETs checks that a change of method and a body with it do not cost the
  // connection.
  client().send({Method::Post, server_->url("/port"), {{"Content-Type", "application/json"}}, "{}"});
  get("/port");
  get("/port");
  EXPECT_EQ(client_ports.size(), 1u);
}

TEST_F(HttpTest, TimeLimitFailsASlowRequest) {
  (*server_)->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Sleeps far beyond the 200 ms the client is given below, so the outcome does not hang on the
    // speed of the machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  server_->start();

  client().set_time_limit_for_testing(std::chrono::milliseconds(200));
  try {
    get("/slow?token=secret");
    FAIL() << "the slow request did not time out";
  } catch (const Error& e) {
    EXPECT_NE(e.display().find("timed out"), std::string::npos) << e.display();
    // The error names the URL it failed on, and the query, which may hold a token, must not be
    // part of it.
    EXPECT_EQ(e.display().find("secret"), std::string::npos) << e.display();
  }
}

TEST_F(HttpTest, BodiesAreDecompressedAndReadAsTextOrJson) {
  nlohmann::json big;
  // Five hundred entries of nearly the same shape give a JSON text that is worth compressing,
  // which the server does for this content type.
  for (int i = 0; i < 500; ++i) big["person" + std::to_string(i)] = {{"firstName", "Ana"}, {"zone", i}};
  (*server_)->Get("/json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big.dump(), "application/json");
  });
  (*server_)->Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("Jos\xE9", "text/html; charset=ISO-8859-1");
  });
  server_->start();

  Response json = get("/json");
  // The header stays on the response although the body is already decoded. It is the proof that
  // the body travelled compressed, without which the comparison below would say nothing about
  // decoding.
  EXPECT_TRUE(json.header("content-encoding").has_value());
  EXPECT_EQ(nlohmann::json::parse(json.body), big);

  Response latin1 = get("/latin1");
  // text() goes by the charset of the Content-Type: the single Latin-1 byte E9 becomes the two
  // UTF-8 bytes C3 A9. The body itself keeps the bytes as they were sent.
  EXPECT_EQ(latin1.text(), "Jos\xC3\xA9");
  EXPECT_FALSE(nlohmann::json::accept(latin1.body));
}

TEST_F(HttpTest, ACompressedBodyIsCappedByItsDecodedSize) {
  // 64 MiB of zeros travel as a few dozen kilobytes of gzip.
  const std::string zeros(64 << 20, '0');
  std::atomic<bool> compressed{false};
  (*server_)->Get("/bomb", [&](const httplib::Request& req, httplib::Response& res) {
    // Records that the client offered gzip. Without that offer the zeros would travel at full
    // size, and a limit on the bytes received would pass this test as well as one on the decoded
    // size.
    compressed = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
    res.set_content(zeros, "application/json");
  });
  (*server_)->Get("/small", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, '1'), "application/json");
  });
  server_->start();

  for (Driver driver : kDrivers)
    for (std::size_t limit : {kDefaultBodyLimit, std::size_t{1} << 20}) {
      SCOPED_TRACE(name(driver));
      try {
        // The last field is the request's own limit. Decoded, the body is 67108864 bytes, over
        // both limits tried, and the error has to name the limit that applied, such as 1048576.
        send(driver, {Method::Get, server_->url("/bomb"), {}, {}, limit});
        FAIL() << "a body over the limit was read whole";
      } catch (const Error& e) {
        EXPECT_NE(e.display().find("larger than " + std::to_string(limit) + " bytes"), std::string::npos)
            << e.display();
      }
    }
  EXPECT_TRUE(compressed);
  // The handle is still good for the next request.
  EXPECT_EQ(get("/small").body.size(), 1000u);
}

TEST_F(HttpTest, NoHopGoesToPlainHttpOnAnotherHostAndNoBodyToAnotherOrigin) {
  // Counts the posts that get through. It must still be 0 after the refused cases, which shows
  // that the body was held back and not merely that an error followed.
  std::atomic<int> echo_posts{0};
  (*server_)->Get(R"(/to/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    // The rest of the path becomes the Location, so a case can write its redirect target into its
    // own URL. The pattern sees the path alone; a query after it stays with the first request.
    res.set_redirect(req.matches[1].str(), 302);
  });
  (*server_)->Post(R"(/307/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.matches[1].str(), 307);
  });
  (*server_)->Post(R"(/308/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.matches[1].str(), 308);
  });
  (*server_)->Post("/echo", [&](const httplib::Request&, httplib::Response& res) {
    ++echo_posts;
    res.set_content("posted", "text/plain");
  });
  server_->start();

  const std::string other_origin = server_->url("/echo", "localhost");
  struct Case {
    Method method;
    std::string url;
    std::string error;  // display() starts so
  };
  // The start of the message tells where the refusal fell: "Could not send" for the first URL,
  // "Could not follow" for a redirect's target. The hosts 127.evil.example and
  // 127.0.0.1.evil.example only begin like a loopback address and must not be taken for one. The
  // last two cases use https and differ from the first hop by host name alone, so it is the body
  // that stops them.
  const Case cases[] = {
      {Method::Get, "http://example.invalid/", "Could not send a request to http://example.invalid/"},
      {Method::Get, "http://127.evil.example/x?code=secret", "Could not send a request to http://127.evil.example/x"},
      {Method::Get, server_->url("/to/http://example.invalid/next?code=secret"),
       "Could not follow the redirect to http://example.invalid/next"},
      {Method::Get, server_->url("/to/http://127.0.0.1.evil.example/"),
       "Could not follow the redirect to http://127.0.0.1.evil.example/"},
      {Method::Post, server_->url("/307/http://example.invalid/answer"),
       "Could not follow the redirect to http://example.invalid/answer"},
      {Method::Post, server_->url("/307/" + other_origin), "Could not follow the redirect to " + other_origin},
      {Method::Post, server_->url("/308/" + other_origin), "Could not follow the redirect to " + other_origin},
  };
  for (Driver driver : kDrivers)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name(driver)) + " " + c.url);
      Request request{c.method, c.url, {{"Authorization", "Bearer t"}}, {}};
      if (c.method == Method::Post) request.body = "{\"passcode\":\"pw\"}";
      try {
        send(driver, request);
        FAIL() << "followed";
      } catch (const Error& e) {
        // Matches at position 0 only, so the message must begin with the expected text; what
        // follows it is left open.
        EXPECT_EQ(e.display().rfind(c.error, 0), 0u) << e.display();
        EXPECT_EQ(e.display().find("secret"), std::string::npos) << e.display();
      }
    }
  EXPECT_EQ(echo_posts, 0);

  // A 307 within the origin keeps its body; a plain-http loopback hop is allowed.
  for (Driver driver : kDrivers) {
    Response same = send(driver, {Method::Post, server_->url("/307/" + server_->url("/echo")), {}, "{}"});
    EXPECT_EQ(same.body, "posted");
  }
  // One post for each driver, 3 in all, and none from the refused cases before.
  EXPECT_EQ(echo_posts, static_cast<int>(std::size(kDrivers)));
}

TEST_F(HttpTest, APlainHttpResponseCannotSetOrReplaceASecureCookie) {
  (*server_)->Get("/set", [](const httplib::Request&, httplib::Response& res) {
    // Path=/ makes this the cookie that the plain-http answers below try to displace.
    res.set_header("Set-Cookie", "sid=good; Secure; Path=/");
    res.set_content("", "text/plain");
  });
  (*server_)->Get(R"(/show.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  server_->start();
  httplib::Server plain;
  // In seconds: an idle kept-alive connection is given up soon, so ending the server does not wait
  // long for it.
  plain.set_keep_alive_timeout(1);
  plain.Get("/set", [](const httplib::Request& req, httplib::Response& res) {
    // The cookie comes decoded from the query: sid%3Devil%3B%20Path%3D%2Fshow sets "sid=evil;
    // Path=/show". Each request below can so choose its own cookie.
    res.set_header("Set-Cookie", req.get_param_value("c"));
    res.set_content("", "text/plain");
  });
  int port = plain.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::yield();
  const std::string http_set = "http://127.0.0.1:" + std::to_string(port) + "/set?c=";

  for (Driver driver : kDrivers) {
    SCOPED_TRACE(name(driver));
    jar_.clear();
    send(driver, {Method::Get, server_->url("/set"), {}, {}});
    send(driver, {Method::Get, http_set + "sid%3Devil", {}, {}});                      // replacing it
    send(driver, {Method::Get, http_set + "sid%3Devil%3B%20Path%3D%2Fshow", {}, {}});  // shadowing it
    send(driver, {Method::Get, http_set + "extra%3D1%3B%20Secure", {}, {}});           // a new Secure one
    send(driver, {Method::Get, http_set + "plain%3D1", {}, {}});                       // an ordinary one
    // Without a Path, a cookie set by /set gets the path /, so the first attempt has the same
    // name, host and path as the good one. The second has the path /show, and would be sent ahead
    // of the good one to both pages asked for here. Only the ordinary cookie may get in, which
    // shows that plain http can still set cookies.
    EXPECT_EQ(get("/show").body, "sid=good; plain=1");
    EXPECT_EQ(get("/show/x").body, "sid=good; plain=1");
  }
  plain.stop();
  thread.join();
}

// The proxy variables as a user behind a proxy sets them, pointing at `proxy`, while the
// object lives; the test fixture's "no proxy anywhere" put back after.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::string& proxy) {
    // These have to go first: the fixture's "*" exempts all hosts and would win over any proxy
    // named below.
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
    // HTTP_PROXY is left out because libcurl reads the proxy for plain http from the lower-case
    // name only.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
      ::setenv(name, proxy.c_str(), 1);
  }
  // Returns to the state SetUp() makes and not to the values from before: the proxy variables end
  // up unset whatever they held.
  ~ProxyVariables() {
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
  }
  // A copy would reset the variables at its own end, while the original still counts on them.
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;
};

// A request to a loopback host never goes through a proxy, whatever the variables say: a
// password posted over plain http to this machine must not reach a proxy in clear, nor an
// https one by a tunnel. Other hosts still go through the proxy the variables name.
TEST_F(HttpTest, LoopbackHostsAreReachedDirectlyAndOtherHostsThroughTheProxy) {
  std::atomic<int> tls_posts{0};
  (*server_)->Post("/answer", [&](const httplib::Request&, httplib::Response& res) {
    ++tls_posts;
    res.set_content("tls", "text/plain");
  });
  server_->start();
  std::atomic<int> plain_posts{0};
  httplib::Server plain;
  plain.Post("/answer", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_posts;
    res.set_content("plain", "text/plain");
  });
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::yield();
  // Ends the plain server however the test is left, also when send() throws; a std::thread
  // destroyed while joinable would end the whole program. It is declared after the server and the
  // thread it refers to, so it runs before they are destroyed.
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{plain, thread};

  testing::LoggingProxy proxy;
  {
    ProxyVariables variables(proxy.url());
    // Holds a phrase found nowhere else in the traffic, so that searching what the proxy received
    // for it is conclusive.
    const std::string password = "{\"passcode\":\"proxy-must-not-see\"}";
    for (Driver driver : kDrivers) {
      SCOPED_TRACE(name(driver));
      for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
        EXPECT_EQ(
            send(driver, {Method::Post, "http://" + host + ":" + std::to_string(port) + "/answer", {}, password}).body,
            "plain");
        EXPECT_EQ(send(driver, {Method::Post, server_->url("/answer", host), {}, password}).body, "tls");
      }
    }
    // Two host names by three drivers make 6 posts at each server: all of them arrived, so the
    // proxy's count of 0 below is not the result of requests that failed.
    EXPECT_EQ(plain_posts, 2 * static_cast<int>(std::size(kDrivers)));
    EXPECT_EQ(tls_posts, 2 * static_cast<int>(std::size(kDrivers)));
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_EQ(proxy.received().find("proxy-must-not-see"), std::string::npos);

    // Another host: through the proxy, which refuses the tunnel here.
    EXPECT_THROW(send(Driver::Client, {Method::Get, "https://proxied.example/", {}, {}}), Error);
    // Shows that the variables were in force for this same client. Without it, the proxy's silence
    // above could simply mean that no proxy was set.
    EXPECT_NE(proxy.received().find("CONNECT proxied.example:443"), std::string::npos) << proxy.received();
  }
}

// A streamed body waits in memory a chunk at a time however large it is, decoded as it comes.
TEST_F(HttpTest, AStreamedBodyIsHandedOverAChunkAtATime) {
  std::string big;
  // Stops just past 24 MiB, below the 32 MiB the request allows. The running number keeps the
  // pieces different, so one lost, repeated or out of place shows in the comparison.
  for (int i = 0; big.size() < (std::size_t{24} << 20); ++i) big += "{\"n\":" + std::to_string(i) + "},";
  (*server_)->Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "seen=1; Path=/");
    res.set_content(big, "application/json");
  });
  (*server_)->Get("/show", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  server_->start();

  std::size_t most_waiting = 0;
  std::string read;
  client().send_streamed({Method::Get, server_->url("/big"), {}, {}, std::size_t{32} << 20},
                         [&](const Response& head, std::istream& body) {
                           EXPECT_EQ(head.status, 200);
                           EXPECT_TRUE(head.header("Content-Encoding").has_value());
                           EXPECT_TRUE(head.body.empty());
                           std::streambuf* buffer = body.rdbuf();
                           // sgetc() makes the buffer fetch more when it is empty but consumes
                           // nothing, so in_avail() then tells how much is held at that moment.
                           // Taking exactly that much empties the buffer, and the next round
                           // measures a new fill.
                           while (buffer->sgetc() != std::char_traits<char>::eof()) {
                             const auto waiting = static_cast<std::size_t>(buffer->in_avail());
                             most_waiting = std::max(most_waiting, waiting);
                             std::string piece(waiting, '\0');
                             buffer->sgetn(piece.data(), static_cast<std::streamsize>(waiting));
                             read += piece;
                           }
                         });
  EXPECT_EQ(read.size(), big.size());
  // Compared as a bool, since EXPECT_EQ would print both texts of 24 MiB on a failure.
  EXPECT_TRUE(read == big);
  // 128 KiB against a body of over 24 MiB: a client that collected the body before handing it over
  // would be far above this.
  EXPECT_LE(most_waiting, std::size_t{128} << 10);
  EXPECT_EQ(get("/show").body, "seen=1");
}

// zlib's compression of `text` with `window_bits`: 31 for gzip, 15 for the zlib form, -15 raw.
std::string compressed(const std::string& text, int window_bits) {
  // Zeroed fields make zlib use its own allocator.
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() gives the most the result can take up, so a single call with Z_FINISH completes
  // the stream and no loop for more output is needed.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  // zlib declares its input pointer without const but only reads from it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // avail_out is now the part left unused; cutting it off leaves exactly the compressed bytes.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A streamed body is decoded as it is read, in the codings asked for (gzip, deflate with or
// without its zlib header); a coding not asked for, or a damaged one, fails the request.
TEST_F(HttpTest, AStreamedBodyIsDecodedFromTheCodingsItAsksFor) {
  const std::string text(3 << 20, 'z');
  struct Case {
    std::string coding;
    std::string body;
    const char* error;  // nullptr: reads as `text`
  };
  const std::string gzip = compressed(text, 31);
  // The "br" case sends gzip data under another name, so it must fail by the name alone. The
  // damaged case overwrites bytes 20 to 59 and keeps the length, which leaves the gzip header and
  // the trailer whole and puts the damage in the compressed data between them.
  const Case cases[] = {
      {"gzip", gzip, nullptr},
      {"deflate", compressed(text, 15), nullptr},
      {"deflate", compressed(text, -15), nullptr},
      {"", text, nullptr},
      {"br", gzip, "a content coding that was not asked for"},
      {"gzip", gzip.substr(0, 20) + std::string(40, '\x7f') + gzip.substr(60), "content coding is damaged"},
  };
  std::size_t served = 0;
  (*server_)->Get("/coded", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("Accept-Encoding"), "gzip, deflate");
    // Hands out the cases in order, one for each request, in step with the loop below. It relies
    // on the client sending exactly one request for a case: a repeated one would shift those after
    // it.
    const Case& c = cases[served++];
    if (!c.coding.empty()) res.set_header("Content-Encoding", c.coding);
    res.set_content(c.body, "application/octet-stream");  // a type the server does not compress itself
  });
  (*server_)->Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "application/json");  // compressed by the server
  });
  server_->start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    std::string read;
    try {
      client().send_streamed({Method::Get, server_->url("/coded"), {}, {}}, [&](const Response&, std::istream& body) {
        read.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
      });
      EXPECT_EQ(c.error, nullptr);
      EXPECT_TRUE(read == text) << read.size();
    } catch (const Error& e) {
      // Has to stop the test here, since the next line searches for c.error and a null pointer
      // cannot be searched for.
      ASSERT_NE(c.error, nullptr) << e.display();
      EXPECT_NE(e.display().find(c.error), std::string::npos) << e.display();
    }
  }
  // send() gets the handle back decoding for itself.
  Response after = get("/plain");
  EXPECT_TRUE(after.header("Content-Encoding").has_value());
  EXPECT_TRUE(after.body == text);
}

// A reader that stops early ends the transfer without an error, the answer's cookies kept; what
// a reader throws comes out; a transfer that fails while it reads fails the call whatever the
// reader made of the cut body.
TEST_F(HttpTest, AStreamedReaderThatStopsOrThrowsAndATransferThatFails) {
  const std::string zeros(std::size_t{16} << 20, '0');
  (*server_)->Get("/zeros", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "early=1; Path=/");
    res.set_content(zeros, "application/json");
  });
  (*server_)->Get("/show", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  server_->start();

  std::string first;
  // Reads 10 bytes of 16 MiB and returns. The call must come back without an error, and the cookie
  // must be in the jar although the body was never read to its end.
  client().send_streamed({Method::Get, server_->url("/zeros"), {}, {}, std::size_t{32} << 20},
                         [&](const Response&, std::istream& body) {
                           first.resize(10);
                           body.read(first.data(), 10);
                         });
  EXPECT_EQ(first, "0000000000");
  EXPECT_EQ(get("/show").body, "early=1");

  EXPECT_THROW(client().send_streamed({Method::Get, server_->url("/zeros"), {}, {}, std::size_t{32} << 20},
                                      [](const Response&, std::istream&) { throw std::runtime_error("reader"); }),
               std::runtime_error);

  std::size_t got = 0;
  try {
    // The limit of 1 MiB is below the 16 MiB served, so the transfer fails while the reader is at
    // work. The reader only sees the stream end, counts what it got and returns normally; the
    // error comes from send_streamed() afterwards.
    client().send_streamed({Method::Get, server_->url("/zeros"), {}, {}, std::size_t{1} << 20},
                           [&](const Response&, std::istream& body) {
                             got = static_cast<std::size_t>(
                                 std::distance(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>()));
                           });
    ADD_FAILURE() << "a body over the limit was streamed without an error";
  } catch (const Error& e) {
    EXPECT_NE(e.display().find("larger than 1048576 bytes"), std::string::npos) << e.display();
  }
  // An upper bound only: how much had been handed over when the transfer was cut is not fixed, but
  // nothing beyond the limit may reach the reader.
  EXPECT_LE(got, std::size_t{1} << 20);
  EXPECT_EQ(get("/show").body, "early=1");  // the client is still good
}

}  // namespace
}  // namespace tidewell::http

namespace tidewell::http {
namespace {

TEST(EncodePathSegment, KeepsUnreservedAndEncodesTheRest) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A segment that is just "." or ".." is encoded although dots are otherwise kept, because it
  // would be read as a step within the path; in "a.b_c~d" the dot stays. A slash becomes %2F, so
  // "../people" remains a single segment and cannot lead elsewhere. Encoding goes byte by byte, C3
  // A9 giving %C3%A9, and a percent sign turns into %25, so text that is already encoded gets
  // encoded once more.
  const Case cases[] = {
      {"16e6678d-39fe-ef00-8e61-bd8674b6331b", "16e6678d-39fe-ef00-8e61-bd8674b6331b"},
      {"a.b_c~d", "a.b_c~d"},
      {"../people/mission/1?x=#y", "..%2Fpeople%2Fmission%2F1%3Fx%3D%23y"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a b%\xC3\xA9", "a%20b%25%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tidewell::http
