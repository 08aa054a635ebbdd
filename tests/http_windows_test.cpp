// The WinHTTP transport against servers on this machine: plain http from a scripted server in
// the test (what the transport does with what comes back: redirects, codings, cut bodies,
// limits, several hops at once, the stop), and https from `openssl s_server`, started on the
// Linux side of Wine (the certificate checks with a CA file). Wine cannot show everything
// Windows does: HTTP/2 (refused there), and the certificate check stopping the request before
// it is sent (under Wine the request still goes out; the hop fails all the same).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <process.h>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>
#include <zlib.h>

#include "lib/error.hpp"
#include "sys/http.hpp"
#include "ports.hpp"

namespace tidewell::http {
namespace {

using ::testing::HasSubstr;

// What the scripted server answers one request with.
struct Reply {
  std::string bytes;                   // the whole answer as it goes on the wire
  bool close = false;                  // the connection ends after it
  std::chrono::milliseconds delay{0};  // waited before it
};

// A plain http server on 127.0.0.1 answering each request with what `answer` makes of its
// head and body. Counts the requests and how many were in hand at once.
class ScriptedHttpServer {
 public:
  using Answer = std::function<Reply(const std::string& head, const std::string& body)>;

  explicit ScriptedHttpServer(Answer answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    state_->acceptor.open(asio::ip::tcp::v4());
    state_->acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    std::thread([state = state_] { accept_loop(state); }).detach();
  }
  ~ScriptedHttpServer() {
    state_->stopping = true;
    asio::error_code ignored;
    state_->acceptor.close(ignored);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return state_->requests; }
  int most_at_once() const { return state_->most_at_once; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(state_->mutex);
    return state_->heads;
  }

 private:
  struct State {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    Answer answer;
    std::atomic<bool> stopping{false};
    std::atomic<int> requests{0};
    std::atomic<int> at_once{0};
    std::atomic<int> most_at_once{0};
    mutable std::mutex mutex;
    std::vector<std::string> heads;
  };

  static void accept_loop(std::shared_ptr<State> state) {
    for (;;) {
      auto socket = std::make_shared<asio::ip::tcp::socket>(state->io);
      asio::error_code ec;
      state->acceptor.accept(*socket, ec);
      if (ec || state->stopping) return;
      std::thread([state, socket] { serve(state, socket); }).detach();
    }
  }

  static void serve(std::shared_ptr<State> state, std::shared_ptr<asio::ip::tcp::socket> socket) {
    std::string buffer;
    asio::error_code ec;
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        std::size_t n = socket->read_some(asio::buffer(chunk), ec);
        if (ec) return;
        buffer.append(chunk, n);
      }
      std::string head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      std::size_t length = 0;
      std::string lower = head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 17));
      while (buffer.size() < length) {
        char chunk[4096];
        std::size_t n = socket->read_some(asio::buffer(chunk), ec);
        if (ec) return;
        buffer.append(chunk, n);
      }
      std::string body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(state->mutex);
        state->heads.push_back(head);
      }
      ++state->requests;
      int now = ++state->at_once;
      for (int most = state->most_at_once; now > most && !state->most_at_once.compare_exchange_weak(most, now);) {
      }
      Reply reply = state->answer(head, body);
      for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !state->stopping;
           waited += std::chrono::milliseconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --state->at_once;
      asio::write(*socket, asio::buffer(reply.bytes), ec);
      if (ec || reply.close || state->stopping) {
        socket->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        socket->close(ec);
        return;
      }
    }
  }

  std::shared_ptr<State> state_;
  unsigned short port_ = 0;
};

std::string answer_of(int status, const std::string& body, const std::string& extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra_headers + "\r\n" + body;
}

// `text` compressed with zlib: window bits 31 for gzip, 15 for zlib's deflate, -15 for raw
// deflate.
std::string compressed(const std::string& text, int window_bits) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `bytes` as one chunk of a chunked body, without the chunk that ends it.
std::string chunked(const std::string& bytes) {
  std::ostringstream out;
  out << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
  return out.str();
}

Request get(const std::string& url) {
  Request request;
  request.url = url;
  return request;
}

constexpr std::chrono::milliseconds kLong{20000};

TEST(WinHttpTransport, SendsTheRequestAsGivenAndFollowsNoRedirect) {
  ScriptedHttpServer server([](const std::string& head, const std::string& body) {
    if (head.rfind("POST /form", 0) == 0) return Reply{answer_of(200, "got " + body)};
    return Reply{answer_of(302, "", "Location: /elsewhere\r\nSet-Cookie: a=b; Path=/\r\n")};
  });
  auto transport = make_transport(Trust{});
  Response moved = transport->exchange(get(server.url("/start?x=1")), kLong);
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("location"), "/elsewhere");
  EXPECT_EQ(moved.url, server.url("/start?x=1"));

  Request post;
  post.method = Method::Post;
  post.url = server.url("/form");
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Mark", "one two"}};
  post.body = "a=1&b=%C3%A9";
  Response answered = transport->exchange(post, kLong);
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, "got a=1&b=%C3%A9");

  auto heads = server.heads();
  ASSERT_EQ(heads.size(), 2u);  // the redirect was not followed
  EXPECT_THAT(heads[0], HasSubstr("GET /start?x=1 HTTP/1.1\r\n"));
  EXPECT_THAT(heads[0], HasSubstr(std::string("User-Agent: ") + kUserAgent + "\r\n"));
  EXPECT_THAT(heads[0], HasSubstr("Accept-Encoding: gzip, deflate\r\n"));
  EXPECT_THAT(heads[1], HasSubstr("X-Mark: one two\r\n"));
  // WinHTTP's own cookie handling is off: the jar alone sends cookies.
  EXPECT_THAT(heads[1], ::testing::Not(HasSubstr("Cookie:")));
}

TEST(WinHttpTransport, UndoesEveryContentCodingItAsksFor) {
  const std::string text(100000, 'w');
  struct Case {
    const char* coding;
    int window_bits;  // 0: the body as it is
  };
  for (const Case& c : {Case{"gzip", 31}, Case{"deflate", 15}, Case{"deflate", -15}, Case{"", 0}}) {
    SCOPED_TRACE(std::string(c.coding) + " " + std::to_string(c.window_bits));
    const std::string wire = c.window_bits ? compressed(text, c.window_bits) : text;
    const std::string headers = *c.coding ? std::string("Content-Encoding: ") + c.coding + "\r\n" : "";
    ScriptedHttpServer server(
        [&](const std::string&, const std::string&) { return Reply{answer_of(200, wire, headers)}; });
    auto transport = make_transport(Trust{});
    EXPECT_EQ(transport->exchange(get(server.url("/")), kLong).body, text);

    std::string streamed;
    transport->exchange_streamed(
        get(server.url("/")), kLong, [](const Response&) { return Transport::Body::Read; },
        [&](const Response& head, std::istream& body) {
          EXPECT_EQ(head.status, 200);
          streamed.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
        });
    EXPECT_EQ(streamed, text);
  }
}

TEST(WinHttpTransport, ACutOrOversizedBodyIsAnError) {
  struct Case {
    const char* what;
    std::string wire;
    std::size_t limit;
    const char* cause;
  };
  const std::string gzip_body = compressed(std::string(50000, 'g'), 31);
  const Case cases[] = {
      {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x'),
       kDefaultBodyLimit, "60 bytes remaining"},
      // WinHTTP takes the chunks apart and under Wine ends cut ones as if whole; a coded body
      // tells its own end.
      {"gzip chunks cut",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(gzip_body.substr(0, gzip_body.size() / 2)),
       kDefaultBodyLimit, "ends early"},
      {"gzip cut",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
           gzip_body.substr(0, gzip_body.size() / 2),
       kDefaultBodyLimit, "ends early"},
      {"over the limit", answer_of(200, std::string(2000, 'y')), 1000, ""},
      {"over the limit once decoded", answer_of(200, gzip_body, "Content-Encoding: gzip\r\n"), 10000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttpServer server([&](const std::string&, const std::string&) { return Reply{c.wire, true}; });
    auto transport = make_transport(Trust{});
    Request request = get(server.url("/cut?secret=1"));
    request.body_limit = c.limit;
    try {
      transport->exchange(request, kLong);
      ADD_FAILURE() << "a cut or oversized body was taken as whole";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "error sending request for url (" + server.url("/cut") + ")");
      ASSERT_FALSE(e.causes().empty());
      EXPECT_THAT(e.causes().front(), HasSubstr(c.cause));
    }
  }
}

TEST(WinHttpTransport, AHopEndsAtItsTimeLimitAndAtTheStop) {
  ScriptedHttpServer server([](const std::string&, const std::string&) {
    return Reply{answer_of(200, "late"), false, std::chrono::seconds(30)};
  });
  auto transport = make_transport(Trust{});
  try {
    transport->exchange(get(server.url("/slow")), std::chrono::milliseconds(300));
    ADD_FAILURE() << "the time limit was not kept";
  } catch (const Error& e) {
    EXPECT_THAT(e.causes().at(0), HasSubstr("timed out"));
  }
  EXPECT_THROW(transport->exchange_streamed(
                   get(server.url("/slow")), std::chrono::milliseconds(300),
                   [](const Response&) { return Transport::Body::Read; }, [](const Response&, std::istream&) {}),
               Error);

  std::stop_source stop;
  auto stoppable = make_transport(Trust{}, stop.get_token());
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  EXPECT_THROW(stoppable->exchange(get(server.url("/slow")), kLong), Error);
  auto several = stoppable->parallel(2);
  EXPECT_TRUE(several->wait().empty());
}

// A hop that cannot reach its server says so in words, also where winhttp.dll has no text of
// its own for the error (Wine's).
TEST(WinHttpTransport, AServerThatCannotBeReachedIsNamedInWords) {
  const int closed = testing::unused_port();
  try {
    make_transport(Trust{})->exchange(get("http://127.0.0.1:" + std::to_string(closed) + "/"), kLong);
    ADD_FAILURE() << "a closed port answered";
  } catch (const Error& e) {
    EXPECT_THAT(e.causes(), ::testing::Contains(HasSubstr("A connection with the server could not be established")));
  }
}

TEST(WinHttpTransport, ParallelHopsAreInFlightTogether) {
  ScriptedHttpServer server([](const std::string& head, const std::string&) {
    return Reply{answer_of(200, head.substr(4, head.find(' ', 4) - 4)), false, std::chrono::milliseconds(400)};
  });
  auto transport = make_transport(Trust{});
  auto exchanges = transport->parallel(4);
  for (std::uint64_t tag = 0; tag < 8; ++tag) {
    if (tag >= 4) {
      // One ends before the next starts, as the client keeps them.
    }
  }
  std::map<std::uint64_t, std::string> bodies;
  std::uint64_t started = 0;
  std::size_t in_flight = 0;
  while (bodies.size() < 8) {
    while (started < 8 && in_flight < 4) {
      exchanges->start(get(server.url("/t" + std::to_string(started))), kLong, started);
      ++started;
      ++in_flight;
    }
    for (auto& ended : exchanges->wait()) {
      --in_flight;
      ASSERT_TRUE(ended.response) << ended.error->one_line();
      bodies[ended.tag] = ended.response->body;
    }
  }
  for (std::uint64_t tag = 0; tag < 8; ++tag) EXPECT_EQ(bodies[tag], "/t" + std::to_string(tag));
  EXPECT_GE(server.most_at_once(), 2);
  EXPECT_LE(server.most_at_once(), 4);
}

TEST(WinHttpTransport, AStreamedBodyCanBeSkippedOrLeftPartlyRead) {
  const std::string big(3 << 20, 'b');
  ScriptedHttpServer server([&](const std::string&, const std::string&) { return Reply{answer_of(200, big)}; });
  auto transport = make_transport(Trust{});
  Response skipped = transport->exchange_streamed(
      get(server.url("/")), kLong, [](const Response&) { return Transport::Body::Skip; },
      [](const Response&, std::istream&) { ADD_FAILURE() << "a skipped body was read"; });
  EXPECT_EQ(skipped.status, 200);
  std::string first(10, '\0');
  transport->exchange_streamed(
      get(server.url("/")), kLong, [](const Response&) { return Transport::Body::Read; },
      [&](const Response&, std::istream& body) { body.read(first.data(), 10); });
  EXPECT_EQ(first, std::string(10, 'b'));
  EXPECT_EQ(transport->exchange(get(server.url("/")), kLong).body.size(), big.size());
}

// https from `openssl s_server` on the Linux side, with certificates made by the openssl
// command there: a CA and a leaf for localhost and 127.0.0.1 signed by it, and another CA. RSA
// keys: Wine's chain check refuses an ECDSA signature whose r or s is shorter than the curve's
// size (about one certificate in a hundred), which would make these tests fail now and then.
class WinHttpTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::random_device random;
    folder_ = "/tmp/tidewell-winhttp-" + std::to_string(random());
    std::filesystem::create_directories(windows_path(""));
    const std::string script = R"(set -ex; cd )" + folder_ + R"(; exec 2>setup.log;
o=/usr/bin/openssl;
for ca in ca other; do $o req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem -days 2 -subj /CN=$ca-test-ca >/dev/null 2>&1; done;
$o req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=localhost >/dev/null 2>&1;
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > leaf.ext;
$o x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext -out leaf.pem >/dev/null 2>&1;
for n in 0 1 2; do $o s_server -accept 127.0.0.1:0 -cert leaf.pem -key leaf.key -www </dev/null >server$n.log 2>&1 & echo $! >> server.pid; done)";
    std::ofstream(windows_path("setup.sh"), std::ios::binary) << script;
    run_shell(folder_ + "/setup.sh");
    // The port each server took, from its log ("ACCEPT 127.0.0.1:PORT").
    for (std::size_t n = 0; n < std::size(ports_); ++n) {
      for (int i = 0; i < 400 && ports_[n].empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream log(windows_path("server" + std::to_string(n) + ".log"));
        std::string word;
        while (log >> word)
          if (word.rfind("127.0.0.1:", 0) == 0) ports_[n] = word.substr(10);
      }
      std::string log;
      std::getline(std::ifstream(windows_path("setup.log")), log, '\0');
      ASSERT_FALSE(ports_[n].empty()) << "openssl s_server did not start:\n" << log;
    }
  }
  static void TearDownTestSuite() {
    std::ofstream(windows_path("teardown.sh"), std::ios::binary)
        << "kill $(cat " + folder_ + "/server.pid); rm -rf " + folder_ + "\n";
    run_shell(folder_ + "/teardown.sh");
  }

  // Starts the shell script at `script` (a Linux path) with Linux's shell, which Wine starts as
  // it starts a Windows program, but without a process to wait for: the script's end is seen
  // by what it writes.
  static void run_shell(const std::string& script) { _spawnl(_P_NOWAIT, "Z:\\bin\\sh", "sh", script.c_str(), nullptr); }
  static std::string windows_path(const std::string& name) { return "Z:" + folder_ + "/" + name; }
  // A page of server `n`. Each server answers one connection at a time, and under Wine a
  // connection whose hop was abandoned while its body came stays open until the server drops
  // it, which `s_server -www` does not: a hop read partly has a server of its own.
  static std::string url(const std::string& host, std::size_t n = 0) {
    return "https://" + host + ":" + ports_[n] + "/page";
  }

  static Error failure_of(const Trust& trust, const std::string& host) {
    try {
      make_transport(trust)->exchange(get(url(host)), kLong);
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "the server's certificate was accepted";
    return Error("");
  }

  static inline std::string folder_;
  static inline std::string ports_[3];
};

// The page of `openssl s_server -www` has no length and the server keeps the connection open
// after it, so the body is read only as far as its first tag.
TEST_F(WinHttpTls, TheCaFileNamedIsTrustedForTheNamesOfTheCertificate) {
  for (std::size_t n : {1, 2}) {
    const std::string host = n == 1 ? "localhost" : "127.0.0.1";
    SCOPED_TRACE(host);
    Trust trust;
    trust.ca_bundle = windows_path("ca.pem");
    std::string first(6, '\0');
    try {
      Response head = make_transport(trust)->exchange_streamed(
          get(url(host, n)), kLong, [](const Response&) { return Transport::Body::Read; },
          [&](const Response&, std::istream& body) { body.read(first.data(), 6); });
      EXPECT_EQ(head.status, 200);
      EXPECT_EQ(first, "<HTML>");
    } catch (const Error& e) {
      ADD_FAILURE() << e.display();
    }
  }
}

TEST_F(WinHttpTls, ACertificateOfAnotherCaIsRefusedNamingWhatWasTrusted) {
  struct Case {
    Trust trust;
    std::string hint;
  };
  const std::string other = windows_path("other.pem");
  const Case cases[] = {
      {Trust{other, std::nullopt, std::nullopt},
       "The certificates trusted come from the CA file \"" + other + "\" named by CURL_CA_BUNDLE. "},
      {Trust{other, windows_path("ca.pem"), std::nullopt}, "named by CURL_CA_BUNDLE, which wins over SSL_CERT_FILE. "},
      {Trust{std::nullopt, other, std::nullopt}, "\"" + other + "\" named by SSL_CERT_FILE. "},
      {Trust{windows_path("missing.pem"), std::nullopt, std::nullopt},
       "\"" + windows_path("missing.pem") + "\" named by CURL_CA_BUNDLE. "},
      // The system's store holds no test CA.
      {Trust{}, "from the system's store, as none of CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR is set. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    Error e = failure_of(c.trust, "localhost");
    EXPECT_EQ(e.message(), "error sending request for url (" + url("localhost") + ")");
    ASSERT_GE(e.causes().size(), 2u);
    EXPECT_THAT(e.causes().back(), HasSubstr(c.hint));
    EXPECT_THAT(e.causes().back(), HasSubstr("Point CURL_CA_BUNDLE (or SSL_CERT_FILE, SSL_CERT_DIR) at the CA"));
    const bool missing = c.trust.ca_bundle && c.trust.ca_bundle->find("missing") != std::string::npos;
    EXPECT_EQ(e.causes().size(), missing ? 3u : 2u);
    if (missing) {
      EXPECT_EQ(e.causes()[1],
                "the CA file \"" + windows_path("missing.pem") + "\" named by CURL_CA_BUNDLE does not exist");
    }
  }
}

}  // namespace
}  // namespace tidewell::http
