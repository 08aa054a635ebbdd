// The HTTP transport on libcurl: one easy handle for the exchanges of a run, a multi handle
// of its own for streamed ones, TLS with the certificates chosen by http_trust.
#include "sys/http.hpp"

#include <exception>
#include <istream>
#include <memory>
#include <cstdlib>
#include <zlib.h>

#include "lib/error.hpp"
#include "lib/http_policy.hpp"
#include "lib/loopback.hpp"
#include "lib/url.hpp"
#include "lib/text.hpp"
#include "sys/curl/http_hop.hpp"
#include "sys/curl/http_trust.hpp"

namespace tidewell::http {
namespace {

Error request_error(const Request& request, std::string cause) {
  return policy::request_error(request, std::move(cause));
}

// Whether libcurl ended a transfer with `rc` because of the certificates: the server's does
// not verify, or the CA file or folder to check it with cannot be used.
bool is_certificate_failure(CURLcode rc) {
  return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_ISSUER_ERROR ||
         rc == CURLE_SSL_CRL_BADFILE;
}

// Whether a hop to `url` bypasses every proxy: it goes to a loopback host. A URL that does not
// parse is left to libcurl, which refuses it.
bool goes_direct(const std::string& url) {
  auto parsed = url::parse(url);
  return parsed && loopback::is_loopback_host(parsed->host);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<detail::Hop*>(user);
  size_t n = size * count;
  if (n > hop->body_limit - hop->received) {
    hop->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  if (hop->sink) {
    if (!hop->sink->take(data, n)) return CURL_WRITEFUNC_PAUSE;
  } else {
    hop->response.body.append(data, n);
  }
  hop->received += n;
  return n;
}

// Called by libcurl about once a second and whenever bytes move: a nonzero answer abandons the
// transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<detail::Hop*>(user);
  auto& headers = hop->response.headers;
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();  // a new status line: the headers of an interim (1xx) response are dropped
    auto space = line.find(' ');
    hop->interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    hop->head_done = false;
  } else if (text::trim_ascii_space(line).empty()) {
    hop->head_done = !hop->interim;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(text::trim_ascii_space(line.substr(0, colon))),
                         std::string(text::trim_ascii_space(line.substr(colon + 1))));
  }
  return size * count;
}

// The body of a streamed response, read as a stream: a read that finds nothing left drives the
// transfer on the calling thread until more bytes come or it ends. libcurl hands over the bytes
// as they travel (its own decoding is off for these transfers: it would decode a whole network
// read at once, and a few kilobytes of gzip can hold megabytes), at most about kChunk of them
// wait here, beyond that the transfer is held; a gzip or deflate body is inflated here, kChunk
// at a time, its decoded size counted against the request's limit.
class StreamedBody : public std::streambuf, public detail::BodySink {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;

  StreamedBody(CURLM* multi, CURL* curl, detail::Hop& hop) : multi_(multi), curl_(curl), hop_(&hop) {}
  ~StreamedBody() override {
    if (inflating_) inflateEnd(&zlib_);
  }

  bool take(const char* data, std::size_t n) override {
    if (discarding_) return true;
    if (incoming_.size() >= kChunk) {
      held_ = true;
      return false;
    }
    incoming_.append(data, n);
    return true;
  }

  // Drives the transfer until the final response's head is in, bytes of its body are here,
  // or the transfer ends.
  void wait_for_head() {
    while (!done_ && !hop_->head_done && incoming_.empty()) drive();
  }
  // Drops what came and what comes, and drives the transfer to its end.
  void drain() {
    discard();
    while (!done_) drive();
  }
  // Drops whatever comes from now on and lets a held transfer go on, so that it can be removed.
  void discard() {
    discarding_ = true;
    incoming_.clear();
    resume();
  }
  // Reads the body in the content coding the head names: none, gzip or deflate. Returns false
  // for any other.
  bool decode(std::string_view coding) {
    if (coding.empty() || equals_ignoring_case(coding, "identity")) return true;
    const bool gzip = equals_ignoring_case(coding, "gzip") || equals_ignoring_case(coding, "x-gzip");
    if (!gzip && !equals_ignoring_case(coding, "deflate")) return false;
    // 32 added to the window bits reads a gzip or a zlib header, whichever comes.
    if (inflateInit2(&zlib_, 15 + 32) != Z_OK) return false;
    inflating_ = true;
    deflate_ = !gzip;
    return true;
  }

  bool done() const { return done_; }
  CURLcode result() const { return result_; }
  // Why the body could not be read, when it could not (the transfer itself went well).
  const std::optional<std::string>& failure() const { return failure_; }

 protected:
  int_type underflow() override {
    for (;;) {
      if (failure_ || hop_->too_large) break;
      if (inflating_ ? inflate_some() : take_raw()) {
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(current_.front());
      }
      if (!raw_left() && incoming_.empty()) {
        if (done_) break;
        resume();
        if (incoming_.empty()) drive();
      }
    }
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }

 private:
  bool raw_left() const { return raw_at_ < raw_.size(); }

  // An unencoded body: what has come becomes what is read.
  bool take_raw() {
    if (incoming_.empty()) return false;
    current_.clear();
    current_.swap(incoming_);
    return true;
  }

  // Inflates what has come into up to kChunk bytes to read; false when it needs more.
  bool inflate_some() {
    if (!raw_left()) {
      if (incoming_.empty() || ended_) return false;
      raw_.clear();
      raw_.swap(incoming_);
      raw_at_ = 0;
    }
    if (ended_) {
      raw_at_ = raw_.size();  // bytes after the end of the compressed data are not read
      return false;
    }
    current_.resize(kChunk);
    zlib_.next_in = reinterpret_cast<Bytef*>(raw_.data() + raw_at_);
    zlib_.avail_in = static_cast<uInt>(raw_.size() - raw_at_);
    zlib_.next_out = reinterpret_cast<Bytef*>(current_.data());
    zlib_.avail_out = static_cast<uInt>(current_.size());
    int rc = inflate(&zlib_, Z_NO_FLUSH);
    if (rc == Z_DATA_ERROR && deflate_ && !produced_ && !raw_deflate_) {
      // "deflate" sent without its zlib header, as some servers do: read it raw.
      raw_deflate_ = true;
      inflateEnd(&zlib_);
      inflating_ = inflateInit2(&zlib_, -15) == Z_OK;
      if (!inflating_) failure_ = "the body's deflate coding could not be read";
      return false;
    }
    raw_at_ = raw_.size() - zlib_.avail_in;
    const std::size_t produced = current_.size() - zlib_.avail_out;
    current_.resize(produced);
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failure_ = std::string("the body's content coding is damaged (") + (zlib_.msg ? zlib_.msg : "zlib") + ")";
      return false;
    }
    if (produced == 0) return false;
    produced_ = true;
    if (produced > hop_->body_limit - decoded_) {
      hop_->too_large = true;
      discard();
      return false;
    }
    decoded_ += produced;
    return true;
  }

  void resume() {
    if (!held_) return;
    held_ = false;
    curl_easy_pause(curl_, CURLPAUSE_CONT);  // may hand the held bytes over at once
  }

  // One round of the transfer: runs what is ready, else waits up to a second for the socket.
  void drive() {
    int running = 0;
    CURLMcode rc = curl_multi_perform(multi_, &running);
    if (rc != CURLM_OK) {
      done_ = true;
      result_ = CURLE_RECV_ERROR;
      return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      done_ = true;
      result_ = message->data.result;
    }
    if (!done_ && incoming_.empty() && !held_) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }

  CURLM* multi_;
  CURL* curl_;
  detail::Hop* hop_;
  std::string incoming_;  // taken from libcurl, not yet read
  std::string raw_;       // being inflated, from raw_at_ on
  std::size_t raw_at_ = 0;
  std::string current_;  // being read
  bool held_ = false;    // the transfer waits until the reader has taken what is here
  bool discarding_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  z_stream zlib_{};
  bool inflating_ = false;
  bool deflate_ = false;
  bool raw_deflate_ = false;
  bool produced_ = false;
  bool ended_ = false;
  std::size_t decoded_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

namespace detail {

void setup_handle(CURL* curl, char* error_buffer, const Certificates& certificates, const std::stop_token& stop) {
  auto set = [&](CURLoption option, auto value) {
    CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK) {
      throw Error(std::string("libcurl refused a setting: ") + curl_easy_strerror(rc));
    }
  };
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Redirect targets come from the network and we follow them ourselves: never let one
  // reach a file or another protocol.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop));
  set(CURLOPT_NOPROGRESS, 0L);
  if (!certificates.ca_file.empty()) set(CURLOPT_CAINFO, certificates.ca_file.c_str());
  if (!certificates.ca_dir.empty()) set(CURLOPT_CAPATH, certificates.ca_dir.c_str());
}

void init_libcurl() {
  static const CURLcode global = [] {
    // libcurl writes the secrets of every TLS connection to the file SSLKEYLOGFILE names, read
    // once as it starts: anyone who can read that file could read the password off a capture.
    // The variable is taken out of the process's environment before libcurl can see it.
    ::unsetenv("SSLKEYLOGFILE");
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }();
  if (global != CURLE_OK) throw Error(std::string("libcurl could not start: ") + curl_easy_strerror(global));
}

void prepare_hop(CURL* curl, const Request& request, std::chrono::milliseconds time_left, Hop& hop) {
  HeaderList headers;
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw request_error(request, "out of memory");
    headers.release();
    headers.reset(grown);
  };
  for (const auto& [name, value] : request.headers) add(value.empty() ? name + ";" : name + ": " + value);
  add("Expect:");  // no 100-continue wait before a POST body

  hop.headers = std::move(headers);
  hop.body_limit = request.body_limit;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // This machine is reached directly: "" turns every proxy variable off for the hop, nullptr
  // lets libcurl read them (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY) as it does by default.
  curl_easy_setopt(curl, CURLOPT_PROXY, goes_direct(request.url) ? "" : nullptr);
  if (request.method == Method::Post) {
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, hop.headers.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
}

Response finish_hop(CURL* curl, CURLcode rc, const Request& request, Hop& hop, const char* error_buffer,
                    const Certificates& certificates) {
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  hop.headers.reset();
  if (hop.too_large) throw request_error(request, policy::body_too_large(hop.body_limit));
  if (rc != CURLE_OK) {
    Error error = request_error(request, error_buffer[0] ? error_buffer : curl_easy_strerror(rc));
    if (!is_certificate_failure(rc) || certificates.hint.empty()) throw error;
    std::vector<std::string> causes = error.causes();
    for (std::string& missing : detail::missing_certificates(certificates)) causes.push_back(std::move(missing));
    causes.push_back(certificates.hint);
    throw Error(error.message(), std::move(causes));
  }

  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.response.status);
  hop.response.url = request.url;
  return std::move(hop.response);
}

}  // namespace detail

namespace {

class CurlTransport : public Transport {
 public:
  CurlTransport(const Trust& trust, std::stop_token stop)
      : certificates_(detail::choose_certificates(trust, detail::default_ca_file(), detail::default_ca_dir())),
        stop_(std::move(stop)) {
    detail::init_libcurl();
    curl_ = curl_easy_init();
    if (!curl_) throw Error("libcurl could not create a handle");
    detail::setup_handle(curl_, error_buffer_, certificates_, stop_);
  }
  ~CurlTransport() override {
    if (curl_) curl_easy_cleanup(curl_);
    if (multi_) curl_multi_cleanup(multi_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Response exchange(const Request& request, std::chrono::milliseconds time_left) override {
    detail::Hop hop;
    error_buffer_[0] = '\0';
    detail::prepare_hop(curl_, request, time_left, hop);
    CURLcode rc = curl_easy_perform(curl_);
    return detail::finish_hop(curl_, rc, request, hop, error_buffer_, certificates_);
  }

  Response exchange_streamed(const Request& request, std::chrono::milliseconds time_left, const HeadCheck& check,
                             const BodyReader& read) override;

  std::unique_ptr<Exchanges> parallel(std::size_t max_in_flight) override {
    return detail::make_exchanges(certificates_, max_in_flight, stop_);
  }

 private:
  detail::Certificates certificates_;
  std::stop_token stop_;
  CURL* curl_ = nullptr;
  CURLM* multi_ = nullptr;  // for exchange_streamed, made at its first use
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

Response CurlTransport::exchange_streamed(const Request& request, std::chrono::milliseconds time_left,
                                          const HeadCheck& check, const BodyReader& read) {
  if (!multi_) {
    multi_ = curl_multi_init();
    if (!multi_) throw Error("libcurl could not create a multi handle");
  }
  // A stop asked for while the transfer waits wakes it at once.
  std::stop_callback wake_on_stop(stop_, [multi = multi_] { curl_multi_wakeup(multi); });
  // The body is decoded here, as it is read: libcurl passes it on as it travels, and only the
  // codings decoded here are asked for. exchange() gets the handle back as it was.
  curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(curl_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  struct Restore {
    CURL* curl;
    ~Restore() {
      curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    }
  } restore{curl_};

  detail::Hop hop;
  StreamedBody body(multi_, curl_, hop);
  hop.sink = &body;
  error_buffer_[0] = '\0';
  detail::prepare_hop(curl_, request, time_left, hop);
  if (CURLMcode rc = curl_multi_add_handle(multi_, curl_); rc != CURLM_OK) {
    detail::finish_hop(curl_, CURLE_OK, request, hop, error_buffer_, certificates_);
    throw Error(std::string("libcurl could not start a request: ") + curl_multi_strerror(rc));
  }
  // The handle leaves the multi handle, and the hop's references leave the handle, on every
  // way out. end_hop() gives the hop's response or throws the transfer's error.
  bool removed = false;
  bool ended = false;
  bool skipped = false;
  std::optional<Response> finished;
  auto end_hop = [&](CURLcode result) {
    if (!removed) {
      removed = true;
      if (!body.done()) body.discard();
      curl_multi_remove_handle(multi_, curl_);
    }
    ended = true;
    finished = detail::finish_hop(curl_, result, request, hop, error_buffer_, certificates_);
    if (body.failure()) throw request_error(request, *body.failure());
  };
  // Hands the answer's body to the reader; a coding not decoded here fails the request.
  auto hand_over = [&](const Response& head) {
    auto coding = head.header("Content-Encoding");
    if (!body.decode(coding ? text::trim_ascii_space(*coding) : std::string_view()))
      throw request_error(request, "the response body has a content coding that was not asked for");
    std::istream stream(&body);
    read(head, stream);
  };
  try {
    body.wait_for_head();
    if (!body.done()) {
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &hop.response.status);
      hop.response.url = request.url;
      if (check(hop.response) == Body::Skip) {
        skipped = true;
        body.drain();
      } else {
        // The answer: its body goes to the reader as it comes. A reader that stops early
        // ends the transfer there; one that read a transfer that failed meanwhile was given
        // a cut body, and the transfer's error is the outcome.
        const Response head = hop.response;
        std::exception_ptr thrown;
        try {
          hand_over(head);
        } catch (...) {
          thrown = std::current_exception();
        }
        if (!ended) end_hop(body.done() ? body.result() : CURLE_OK);
        if (thrown) std::rethrow_exception(thrown);
        return std::move(*finished);
      }
    }
    end_hop(body.result());
  } catch (...) {
    if (!ended) {
      try {
        end_hop(CURLE_OK);
      } catch (...) {
        // The first failure is the one that counts.
      }
    }
    throw;
  }
  if (skipped || check(*finished) == Body::Skip) return std::move(*finished);
  // The whole answer came before its head was looked at: it is here, read from memory.
  hand_over(*finished);
  if (body.failure() || hop.too_large)
    throw request_error(request, body.failure().value_or(policy::body_too_large(hop.body_limit)));
  return std::move(*finished);
}

}  // namespace

std::unique_ptr<Transport> make_transport(const Trust& trust, std::stop_token stop) {
  return std::make_unique<CurlTransport>(trust, std::move(stop));
}

}  // namespace tidewell::http
