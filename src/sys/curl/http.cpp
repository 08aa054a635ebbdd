#include "sys/http.hpp"
#include "sys/curl/http_hop.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <istream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/loopback.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"

namespace tidewell::http {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string origin_of(const std::string& text) { return url::origin_of(text); }
std::string without_query(const std::string& text) { return url::without_query(text); }

// Resolves a Location value against the URL it came from; nothing when it does not resolve.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  auto target = url::resolve(base, location);
  if (!target) return std::nullopt;
  return target->text;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void remove_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return equals_ignoring_case(h.first, name); });
}

// Refuses `url` when it is plain http to a host that is not loopback: nothing, not even the
// connection, may leave this machine unencrypted.
void require_secure(const std::string& url, bool redirected) {
  auto parsed = url::parse(url);
  if (!parsed) return;  // the transport reports the bad URL itself
  if (parsed->scheme != "http") return;
  if (loopback::is_loopback_host(parsed->host)) return;
  throw Error(std::string(redirected ? "Could not follow the redirect to " : "Could not send a request to ") +
                  without_query(url),
              {"plain http is allowed to loopback hosts only"});
}

// A request that failed without a response; the URL is shown without its query.
Error request_error(const Request& request, std::string cause) {
  return Error("error sending request for url (" + without_query(request.url) + ")", {std::move(cause)});
}

// Whether libcurl ended a transfer with `rc` because of the certificates: the server's does
// not verify, or the CA file or folder to check it with cannot be used.
bool is_certificate_failure(CURLcode rc) {
  return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_ISSUER_ERROR ||
         rc == CURLE_SSL_CRL_BADFILE;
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
  std::string current_;   // being read
  bool held_ = false;     // the transfer waits until the reader has taken what is here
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

void setup_handle(CURL* curl, char* error_buffer, const Trust& trust) {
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
  if (!trust.ca_file.empty()) set(CURLOPT_CAINFO, trust.ca_file.c_str());
  if (!trust.ca_dir.empty()) set(CURLOPT_CAPATH, trust.ca_dir.c_str());
}

void prepare_hop(CURL* curl, const Request& request, cookie_jar::CookieJar& jar, Hop& hop,
                 std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) throw request_error(request, "operation timed out");

  HeaderList headers;
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw request_error(request, "out of memory");
    headers.release();
    headers.reset(grown);
  };
  for (const auto& [name, value] : request.headers) add(value.empty() ? name + ";" : name + ": " + value);
  std::string cookies = jar.cookie_header(request.url);
  if (!cookies.empty()) add("Cookie: " + cookies);
  add("Expect:");  // no 100-continue wait before a POST body

  hop.headers = std::move(headers);
  hop.body_limit = request.body_limit;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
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
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
}

Response finish_hop(CURL* curl, CURLcode rc, const Request& request, cookie_jar::CookieJar& jar, Hop& hop,
                    const char* error_buffer, const Trust& trust) {
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  hop.headers.reset();
  if (hop.too_large)
    throw request_error(request, "the response body is larger than " + std::to_string(hop.body_limit) + " bytes");
  if (rc != CURLE_OK) {
    Error error = request_error(request, error_buffer[0] ? error_buffer : curl_easy_strerror(rc));
    if (!is_certificate_failure(rc) || trust.certificate_hint.empty()) throw error;
    std::vector<std::string> causes = error.causes();
    causes.push_back(trust.certificate_hint);
    throw Error(error.message(), std::move(causes));
  }

  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.response.status);
  hop.response.url = request.url;
  for (const auto& [name, value] : hop.response.headers)
    if (equals_ignoring_case(name, "Set-Cookie")) jar.store(request.url, value);
  return std::move(hop.response);
}

void check_request(const Request& request) {
  // A header value with a line break would end the header line and could add headers of its
  // own (a token file is read untrimmed): such a request is refused before anything is sent.
  for (const auto& [name, value] : request.headers) {
    for (char ch : value) {
      unsigned char c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        throw Error("The value of the request header " + name + " holds a control character and cannot be sent");
    }
  }
  require_secure(request.url, false);
}

Chain::Chain(const Request& first) : first_origin(origin_of(first.url)) {}

bool is_followed(const Request& current, const Response& response, const Chain& chain) {
  if (!is_redirect(response.status)) return false;
  auto location = response.header("Location");
  return location && resolve(current.url, *location) && chain.followed < 2;
}

std::optional<Request> next_hop(const Request& current, const Response& response, Chain& chain,
                                spdlog::logger& log) {
  if (!is_redirect(response.status)) return std::nullopt;
  auto location = response.header("Location");
  if (!location) return std::nullopt;
  auto target = resolve(current.url, *location);
  if (!target) return std::nullopt;
  if (++chain.followed > 2) return std::nullopt;

  require_secure(*target, true);
  const bool keeps_body = response.status == 307 || response.status == 308;
  const bool leaves_origin = origin_of(*target) != chain.first_origin;
  if (current.method == Method::Post && keeps_body && leaves_origin)
    throw Error("Could not follow the redirect to " + without_query(*target),
                {"a " + std::to_string(response.status) +
                 " would resend the request body to an origin it was not addressed to"});

  log.info("Redirecting to " + without_query(*target));
  Request next = current;
  if (next.method == Method::Post && !keeps_body) {
    next.method = Method::Get;
    next.body.reset();
    remove_header(next.headers, "Content-Type");
    remove_header(next.headers, "Content-Length");
  }
  if (leaves_origin) remove_header(next.headers, "Authorization");
  next.url = std::move(*target);
  return next;
}

}  // namespace detail

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return value;
  return std::nullopt;
}

std::string Response::text() const { return text::decode(body, header("Content-Type").value_or("")); }

nlohmann::json Response::json() const {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw Error("error decoding response body: " + json::reader_error_text(e));
  }
}

struct Client::Handle {
  CURL* curl = nullptr;
  CURLM* multi = nullptr;  // for send_streamed, made at its first use
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
    if (multi) curl_multi_cleanup(multi);
  }
};

Client::Client(cookie_jar::CookieJar& jar, spdlog::logger& log, Trust trust)
    : handle_(std::make_unique<Handle>()), jar_(&jar), log_(&log), trust_(std::move(trust)) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) throw Error(std::string("libcurl could not start: ") + curl_easy_strerror(global));
  handle_->curl = curl_easy_init();
  if (!handle_->curl) throw Error("libcurl could not create a handle");
  detail::setup_handle(handle_->curl, handle_->error_buffer, trust_);
}

Client::~Client() = default;

Response Client::perform(const Request& request, std::chrono::steady_clock::time_point deadline) {
  detail::Hop hop;
  handle_->error_buffer[0] = '\0';
  detail::prepare_hop(handle_->curl, request, *jar_, hop, deadline);
  CURLcode rc = curl_easy_perform(handle_->curl);
  return detail::finish_hop(handle_->curl, rc, request, *jar_, hop, handle_->error_buffer, trust_);
}

Response Client::send(const Request& request) {
  detail::check_request(request);
  const auto deadline = std::chrono::steady_clock::now() + time_limit_;
  detail::Chain chain(request);
  Request current = request;
  for (;;) {
    Response response = perform(current, deadline);
    std::optional<Request> next = detail::next_hop(current, response, chain, *log_);
    if (!next) return response;
    current = std::move(*next);
  }
}

void Client::send_streamed(const Request& request, const BodyReader& read) {
  detail::check_request(request);
  if (!handle_->multi) {
    handle_->multi = curl_multi_init();
    if (!handle_->multi) throw Error("libcurl could not create a multi handle");
  }
  // The body is decoded here, as it is read: libcurl passes it on as it travels, and only the
  // codings decoded here are asked for. send() gets the handle back as it was.
  curl_easy_setopt(handle_->curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(handle_->curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  struct Restore {
    CURL* curl;
    ~Restore() {
      curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    }
  } restore{handle_->curl};

  const auto deadline = std::chrono::steady_clock::now() + time_limit_;
  detail::Chain chain(request);
  Request current = request;
  for (;;) {
    detail::Hop hop;
    StreamedBody body(handle_->multi, handle_->curl, hop);
    hop.sink = &body;
    handle_->error_buffer[0] = '\0';
    detail::prepare_hop(handle_->curl, current, *jar_, hop, deadline);
    if (CURLMcode rc = curl_multi_add_handle(handle_->multi, handle_->curl); rc != CURLM_OK) {
      detail::finish_hop(handle_->curl, CURLE_OK, current, *jar_, hop, handle_->error_buffer, trust_);
      throw Error(std::string("libcurl could not start a request: ") + curl_multi_strerror(rc));
    }
    // The handle leaves the multi handle, and the hop's references leave the handle, on every
    // way out. end_hop() gives the hop's response or throws the transfer's error.
    bool removed = false;
    bool ended = false;
    std::optional<Response> finished;
    auto end_hop = [&](CURLcode result) {
      if (!removed) {
        removed = true;
        if (!body.done()) body.discard();
        curl_multi_remove_handle(handle_->multi, handle_->curl);
      }
      ended = true;
      finished = detail::finish_hop(handle_->curl, result, current, *jar_, hop, handle_->error_buffer, trust_);
      if (body.failure()) throw request_error(current, *body.failure());
    };
    // Hands the answer's body to the reader; a coding not decoded here fails the request.
    auto hand_over = [&](const Response& head) {
      auto coding = head.header("Content-Encoding");
      if (!body.decode(coding ? text::trim_ascii_space(*coding) : std::string_view()))
        throw request_error(current, "the response body has a content coding that was not asked for");
      std::istream stream(&body);
      read(head, stream);
    };
    try {
      body.wait_for_head();
      if (!body.done()) {
        curl_easy_getinfo(handle_->curl, CURLINFO_RESPONSE_CODE, &hop.response.status);
        hop.response.url = current.url;
        if (detail::is_followed(current, hop.response, chain)) {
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
          return;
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
    std::optional<Request> next = detail::next_hop(current, *finished, chain, *log_);
    if (!next) {
      // The whole answer came before its head was looked at: it is here, read from memory.
      hand_over(*finished);
      if (body.failure() || hop.too_large)
        throw request_error(current, body.failure().value_or("the response body is larger than " +
                                                              std::to_string(hop.body_limit) + " bytes"));
      return;
    }
    current = std::move(*next);
  }
}

std::string default_ca_file() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->cainfo ? info->cainfo : "";
}

std::string default_ca_dir() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->capath ? info->capath : "";
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // "." and ".." are resolved away by URL parsers even when unencoded dots are legal.
  if (out == "." || out == "..") {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

}  // namespace tidewell::http
