// The HTTP transport on WinHTTP. Each hop runs WinHTTP's blocking calls on a thread of its own
// while the thread that asked waits for it with the hop's deadline and the transport's stop:
// at either the request's handle is closed and the hop abandoned, so that a call Wine leaves
// blocked until the server lets go holds up no one. WinHTTP follows no redirect and keeps no
// cookie here (the client decides both); gzip and deflate are asked for and undone here with
// zlib; the body is counted against its limit once decoded, and against its Content-Length as
// it comes, since WinHTTP may end a cut body as if it were whole. Loopback hosts are reached
// without a proxy, other hosts through WinHTTP's default proxy settings. Certificates: the
// system's store during the handshake, or http_trust's own check when a CA file or folder is
// named.
#include "sys/http.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <istream>
#include <mutex>
#include <thread>
#include <zlib.h>

#include <windows.h>
#include <winhttp.h>

#include "lib/error.hpp"
#include "lib/http_policy.hpp"
#include "lib/loopback.hpp"
#include "lib/text.hpp"
#include "lib/url.hpp"
#include "sys/win32/http_trust.hpp"
#include "sys/win32/pool.hpp"

namespace tidewell::http {
namespace {

using ::tidewell::win32::narrow;
using ::tidewell::win32::widen;

constexpr std::size_t kChunk = 64 * 1024;

Error request_error(const Request& request, std::string cause) {
  return policy::request_error(request, std::move(cause));
}

// The system's words for the WinHTTP errors a user meets most, for a winhttp.dll that has no
// message table (Wine's); nullptr for any other code.
const char* known_winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    default:
      return nullptr;
  }
}

// WinHTTP's text for `code`: the system's message, else our copy of it, with the number; else
// the number alone.
std::string winhttp_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) text = std::string(text::trim_ascii_space(narrow(std::wstring_view(buffer, n))));
  if (buffer) LocalFree(buffer);
  if (text.empty()) {
    const std::string number = "WinHTTP error " + std::to_string(code);
    const char* known = known_winhttp_text(code);
    text = known ? std::string(known) + " (" + number + ")" : number;
  }
  return text;
}

// Whether WinHTTP ended a hop with `code` because of the server's certificate.
bool is_certificate_failure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

struct HandleCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A WinHTTP session, made when first used: one for loopback hosts (no proxy), one for the
// others (the default proxy settings), each with its own pool of kept-alive connections.
// Shared by the hops that use it, abandoned ones included, so it lives as long as they do.
class Sessions {
 public:
  explicit Sessions(std::size_t max_connections) : max_connections_(static_cast<DWORD>(max_connections)) {}

  // Throws Error when WinHTTP cannot open one.
  HINTERNET get(bool direct) {
    std::lock_guard lock(mutex_);
    Handle& session = direct ? direct_ : proxied_;
    if (session) return session.get();
    const std::wstring agent = widen(kUserAgent);
    session.reset(WinHttpOpen(agent.c_str(), direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) throw Error("WinHTTP could not start: " + winhttp_text(GetLastError()));
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &max_connections_, sizeof max_connections_);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &max_connections_,
                     sizeof max_connections_);
    // HTTP/2 where the system has it; a system without it (Wine) refuses the option.
    DWORD http2 = 0x1;  // WINHTTP_PROTOCOL_FLAG_HTTP2
    WinHttpSetOption(session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    return session.get();
  }

 private:
  std::mutex mutex_;
  DWORD max_connections_;
  Handle direct_;
  Handle proxied_;
};

// Where the hops of one caller report: what the waiting thread sleeps on.
struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
};

// Undoes a gzip or deflate body as it comes.
class Decoder {
 public:
  ~Decoder() {
    if (active_) inflateEnd(&zlib_);
  }
  // Reads the coding the head names: none, gzip or deflate. Returns false for any other.
  bool start(std::string_view coding) {
    if (coding.empty() || equals_ignoring_case(coding, "identity")) return true;
    gzip_ = equals_ignoring_case(coding, "gzip") || equals_ignoring_case(coding, "x-gzip");
    if (!gzip_ && !equals_ignoring_case(coding, "deflate")) return false;
    // 32 added to the window bits reads a gzip or a zlib header, whichever comes.
    active_ = inflateInit2(&zlib_, 15 + 32) == Z_OK;
    return active_;
  }
  bool active() const { return active_; }
  bool ended() const { return !active_ || ended_; }

  // Decodes `in` and hands the output to `out` (std::string_view) a piece at a time. Returns
  // why the coding cannot be read, or nothing.
  template <typename Out>
  std::optional<std::string> feed(std::string_view in, Out&& out) {
    if (!active_) {
      if (!in.empty()) out(in);
      return std::nullopt;
    }
    std::string piece(kChunk, '\0');
    while (!in.empty() && !ended_) {
      zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zlib_.avail_in = static_cast<uInt>(in.size());
      zlib_.next_out = reinterpret_cast<Bytef*>(piece.data());
      zlib_.avail_out = static_cast<uInt>(piece.size());
      int rc = inflate(&zlib_, Z_NO_FLUSH);
      if (rc == Z_DATA_ERROR && !gzip_ && !produced_ && !raw_) {
        // "deflate" sent without its zlib header, as some servers do: read it raw.
        raw_ = true;
        inflateEnd(&zlib_);
        active_ = inflateInit2(&zlib_, -15) == Z_OK;
        if (!active_) return "the body's deflate coding could not be read";
        continue;
      }
      const std::size_t used = in.size() - zlib_.avail_in;
      in.remove_prefix(used);
      const std::size_t produced = piece.size() - zlib_.avail_out;
      if (produced) {
        produced_ = true;
        out(std::string_view(piece.data(), produced));
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::string("the body's content coding is damaged (") + (zlib_.msg ? zlib_.msg : "zlib") + ")";
      } else if (used == 0 && produced == 0) {
        break;
      }
    }
    return std::nullopt;
  }

 private:
  z_stream zlib_{};
  bool active_ = false;
  bool gzip_ = false;
  bool raw_ = false;
  bool produced_ = false;
  bool ended_ = false;
};

// What the transport's hops share: its sessions and certificates, and its stop.
struct Setup {
  std::shared_ptr<detail::Certificates> certificates;
  std::stop_token stop;
};

// One hop: run by its own thread (run()), watched by the thread that waits for it. Every
// member below `signal` is guarded by signal->mutex.
class Hop {
 public:
  enum class Mode { Collect, Stream };
  enum class Phase { Running, HeadIn, Ended };

  Hop(const Request& request, std::chrono::milliseconds time_left, Mode mode, std::shared_ptr<Signal> signal,
      std::shared_ptr<Sessions> sessions, Setup setup)
      : request_(request),
        time_left_(time_left),
        deadline_(std::chrono::steady_clock::now() + time_left),
        mode_(mode),
        sessions_(std::move(sessions)),
        setup_(std::move(setup)),
        signal(std::move(signal)) {}

  // Starts the hop's thread. `self` must be this hop.
  static void start(const std::shared_ptr<Hop>& self) {
    win32::run_detached([self] { self->run(); });
  }

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  const Request& request() const { return request_; }

  // Under signal->mutex: whether the hop ended, the head is in, and what came.
  Phase phase() const { return phase_; }
  Response& response() { return response_; }
  const std::optional<Error>& error() const { return error_; }
  std::string& body() { return body_; }

  // Under signal->mutex: closes the hop's request at its deadline or the transport's stop,
  // whichever has come; returns whether it did (the hop then ends with the error it names).
  bool watch(std::chrono::steady_clock::time_point now) {
    if (phase_ == Phase::Ended) return false;
    if (setup_.stop.stop_requested()) {
      abandon("the transfer was stopped");
      return true;
    }
    if (now >= deadline_) {
      abandon("Operation timed out after " + std::to_string(time_left_.count()) + " milliseconds");
      return true;
    }
    return false;
  }

  // Under signal->mutex: ends the hop now with `cause`, closing its request.
  void abandon(const std::string& cause) {
    if (phase_ == Phase::Ended) return;
    end_with(request_error(request_, cause));
    close_request();
  }

  // Under signal->mutex, in Stream mode once the head is in: what to do with the body.
  void decide(Transport::Body decision) {
    decision_ = decision;
    signal->changed.notify_all();
  }
  // Under signal->mutex, in Stream mode: the reader took what was in body().
  void taken() { signal->changed.notify_all(); }

 private:
  void end_with(Error error) {
    error_ = std::move(error);
    phase_ = Phase::Ended;
    signal->changed.notify_all();
  }
  // Under signal->mutex: closes the request once, whoever asks first.
  void close_request() {
    if (request_handle_ && !closed_) {
      closed_ = true;
      WinHttpCloseHandle(request_handle_);
    }
  }
  // Whether the hop goes on: not abandoned. Under signal->mutex.
  bool live() const { return phase_ != Phase::Ended && !closed_; }

  static void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void*, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !context) return;
    auto* hop = reinterpret_cast<Hop*>(context);
    // The handshake is done and nothing is sent yet: the place to refuse the server.
    std::optional<std::string> refused = hop->setup_.certificates->check(handle, hop->host_);
    if (!refused) return;
    std::lock_guard lock(hop->signal->mutex);
    hop->certificate_refused_ = std::move(refused);
    hop->close_request();
  }

  // The hop's thread.
  void run() {
    try {
      run_hop();
    } catch (const Error& e) {
      std::lock_guard lock(signal->mutex);
      if (phase_ != Phase::Ended) end_with(e);
    } catch (const std::exception& e) {
      std::lock_guard lock(signal->mutex);
      if (phase_ != Phase::Ended) end_with(request_error(request_, e.what()));
    }
    std::lock_guard lock(signal->mutex);
    close_request();
    connect_.reset();
  }

  // Throws the error of a failed WinHTTP call, the certificate's refusal first. Takes
  // signal->mutex, so the caller must not hold it.
  [[noreturn]] void fail(DWORD code) {
    std::lock_guard lock(signal->mutex);
    if (phase_ == Phase::Ended) throw *error_;
    Error error = request_error(request_, certificate_refused_ ? *certificate_refused_ : winhttp_text(code));
    if (!certificate_refused_ && !is_certificate_failure(code)) throw error;
    std::vector<std::string> causes = error.causes();
    for (std::string& missing : setup_.certificates->missing()) causes.push_back(std::move(missing));
    causes.push_back(setup_.certificates->hint());
    throw Error(error.message(), std::move(causes));
  }

  // Runs one WinHTTP call unless the hop was abandoned; throws its failure.
  template <typename Call>
  void call(Call&& winhttp_call) {
    go_on();
    if (!winhttp_call()) fail(GetLastError());
  }
  // Throws unless the hop goes on. The caller must not hold signal->mutex.
  void go_on() {
    bool going = false;
    {
      std::lock_guard lock(signal->mutex);
      going = live() && !certificate_refused_;
    }
    if (!going) fail(ERROR_WINHTTP_OPERATION_CANCELLED);
  }

  void run_hop() {
    auto url = url::parse(request_.url);
    if (!url || (url->scheme != "http" && url->scheme != "https"))
      throw request_error(request_, "the URL is not an http or https URL");
    host_ = url->host;
    const bool secure = url->scheme == "https";
    const bool direct = loopback::is_loopback_host(url->host);
    const std::string port_text = url->port_or_default();
    const auto port = static_cast<INTERNET_PORT>(std::stoul(port_text));
    std::string target = url->path;
    if (url->query) target += "?" + *url->query;

    HINTERNET session = sessions_->get(direct);
    std::wstring host =
        widen(url->host.size() > 2 && url->host.front() == '[' ? url->host.substr(1, url->host.size() - 2) : url->host);
    connect_.reset(WinHttpConnect(session, host.c_str(), port, 0));
    if (!connect_) fail(GetLastError());
    const wchar_t* method = request_.method == Method::Post ? L"POST" : L"GET";
    HINTERNET handle = WinHttpOpenRequest(connect_.get(), method, widen(target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handle) fail(GetLastError());
    {
      std::lock_guard lock(signal->mutex);
      request_handle_ = handle;
      if (!live()) {  // abandoned meanwhile
        closed_ = true;
        WinHttpCloseHandle(handle);
      }
    }
    go_on();

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    call([&] { return WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies); });
    // Each step may take what is left of the hop; the deadline itself is kept by its watcher.
    const int step = static_cast<int>(std::clamp<long long>(time_left_.count(), 1, 0x7fffffff));
    WinHttpSetTimeouts(handle, step, step, step, step);
    if (secure && setup_.certificates->checked_here()) {
      // The CA file decides, not the system's store: WinHTTP lets any certificate through the
      // handshake and on_status checks it before the request is sent.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      call([&] { return WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags); });
      DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
      call([&] { return WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context); });
      if (WinHttpSetStatusCallback(handle, &Hop::on_status, WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, 0) ==
          WINHTTP_INVALID_STATUS_CALLBACK)
        fail(GetLastError());
    }

    std::wstring headers = L"Accept-Encoding: gzip, deflate\r\n";
    for (const auto& [name, value] : request_.headers) headers += widen(name + ": " + value + "\r\n");
    static const std::string kNoBody;
    const std::string& body = request_.body ? *request_.body : kNoBody;
    call([&] {
      return WinHttpSendRequest(handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                                static_cast<DWORD>(body.size()), 0);
    });
    call([&] { return WinHttpReceiveResponse(handle, nullptr); });
    go_on();  // a refused certificate whose request went out all the same

    Response head = read_head(handle);
    // What a whole body measures as it travels, when the head says (chunks end themselves).
    std::optional<std::size_t> length;
    if (!head.header("Transfer-Encoding")) {
      if (auto declared = head.header("Content-Length")) {
        std::size_t value = 0;
        const std::string_view digits = text::trim_ascii_space(*declared);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
          throw request_error(request_, "the response's Content-Length is not a number");
        length = value;
      }
    }
    Decoder decoder;
    auto coding = head.header("Content-Encoding");
    const std::string_view coding_name = coding ? text::trim_ascii_space(*coding) : std::string_view();
    const bool known_coding = decoder.start(coding_name);
    if (!known_coding && mode_ == Mode::Stream)
      throw request_error(request_, "the response body has a content coding that was not asked for");

    bool skip = false;
    {
      std::unique_lock lock(signal->mutex);
      if (live()) {
        response_ = head;
        if (mode_ == Mode::Stream) {
          phase_ = Phase::HeadIn;
          signal->changed.notify_all();
          signal->changed.wait(lock, [&] { return decision_ || !live(); });
          skip = decision_ == Transport::Body::Skip;
        }
      }
    }
    go_on();

    std::string raw(kChunk, '\0');
    std::size_t received = 0;  // as it travels
    std::size_t decoded = 0;
    std::optional<std::string> failure;
    for (;;) {
      // What has come, read as it comes: a read asking for more would wait for more.
      DWORD available = 0;
      call([&] { return WinHttpQueryDataAvailable(handle, &available); });
      if (available == 0) break;
      DWORD n = 0;
      const auto wanted = static_cast<DWORD>(std::min<std::size_t>(available, raw.size()));
      call([&] { return WinHttpReadData(handle, raw.data(), wanted, &n); });
      if (n == 0) break;
      received += n;
      if (skip) continue;
      auto put = [&](std::string_view piece) {
        if (failure) return;
        if (piece.size() > request_.body_limit - decoded) {
          failure = policy::body_too_large(request_.body_limit);
          return;
        }
        decoded += piece.size();
        std::unique_lock lock(signal->mutex);
        if (mode_ == Mode::Stream) signal->changed.wait(lock, [&] { return body_.size() < kChunk || !live(); });
        if (!live()) return;
        body_.append(piece);
        signal->changed.notify_all();
      };
      if (auto damaged = decoder.feed(std::string_view(raw.data(), n), put)) failure = damaged;
      if (failure) throw request_error(request_, *failure);
    }
    if (length && received < *length)
      throw request_error(request_,
                          "transfer closed with " + std::to_string(*length - received) + " bytes remaining to read");
    if (!skip && !decoder.ended()) throw request_error(request_, "the body's content coding ends early");

    go_on();
    std::lock_guard lock(signal->mutex);
    if (phase_ == Phase::Ended) return;  // abandoned at the last moment: its error stands
    phase_ = Phase::Ended;
    signal->changed.notify_all();
  }

  Response read_head(HINTERNET handle) {
    Response head;
    head.url = request_.url;
    DWORD status = 0;
    DWORD size = sizeof status;
    call([&] {
      return WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    });
    head.status = static_cast<long>(status);
    size = 0;
    WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    call([&] {
      return WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                 &size, WINHTTP_NO_HEADER_INDEX);
    });
    raw.resize(size / sizeof(wchar_t));
    const std::string lines = narrow(raw);
    std::size_t at = lines.find("\r\n");  // after the status line
    while (at != std::string::npos && at + 2 < lines.size()) {
      std::size_t end = lines.find("\r\n", at + 2);
      std::string_view line(lines.data() + at + 2, (end == std::string::npos ? lines.size() : end) - at - 2);
      if (auto colon = line.find(':'); colon != std::string_view::npos)
        head.headers.emplace_back(std::string(text::trim_ascii_space(line.substr(0, colon))),
                                  std::string(text::trim_ascii_space(line.substr(colon + 1))));
      at = end;
    }
    return head;
  }

  const Request request_;
  const std::chrono::milliseconds time_left_;
  const std::chrono::steady_clock::time_point deadline_;
  const Mode mode_;
  std::shared_ptr<Sessions> sessions_;
  Setup setup_;
  std::string host_;  // as in the URL, for the certificate check
  Handle connect_;

 public:
  const std::shared_ptr<Signal> signal;

 private:
  HINTERNET request_handle_ = nullptr;
  bool closed_ = false;
  Phase phase_ = Phase::Running;
  Response response_;
  std::optional<Error> error_;
  std::string body_;
  std::optional<Transport::Body> decision_;
  std::optional<std::string> certificate_refused_;
};

// Waits, under `lock`, until `done` holds or `hop` ends, watching its deadline and the stop.
template <typename Done>
void wait_for(std::unique_lock<std::mutex>& lock, Hop& hop, Done&& done) {
  while (!done() && hop.phase() != Hop::Phase::Ended) {
    if (hop.watch(std::chrono::steady_clock::now())) break;
    auto until = std::min(hop.deadline(), std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
    hop.signal->changed.wait_until(lock, until);
  }
}

// The body of a streamed hop, read as its thread hands it over.
class StreamedBody : public std::streambuf {
 public:
  StreamedBody(Hop& hop) : hop_(&hop) {}

 protected:
  int_type underflow() override {
    std::unique_lock lock(hop_->signal->mutex);
    wait_for(lock, *hop_, [&] { return !hop_->body().empty(); });
    current_.clear();
    current_.swap(hop_->body());
    hop_->taken();
    if (current_.empty()) {
      setg(nullptr, nullptr, nullptr);
      return traits_type::eof();
    }
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_.front());
  }

 private:
  Hop* hop_;
  std::string current_;
};

class WinHttpExchanges : public Exchanges {
 public:
  WinHttpExchanges(Setup setup, std::size_t max_in_flight)
      : setup_(std::move(setup)),
        sessions_(std::make_shared<Sessions>(max_in_flight == 0 ? 1 : max_in_flight)),
        signal_(std::make_shared<Signal>()),
        wake_on_stop_(setup_.stop, [signal = signal_] {
          std::lock_guard lock(signal->mutex);
          signal->changed.notify_all();
        }) {}

  ~WinHttpExchanges() override {
    std::lock_guard lock(signal_->mutex);
    for (auto& [tag, hop] : in_flight_) hop->abandon("the transfer was abandoned");
  }
  WinHttpExchanges(const WinHttpExchanges&) = delete;
  WinHttpExchanges& operator=(const WinHttpExchanges&) = delete;

  void start(const Request& request, std::chrono::milliseconds time_left, std::uint64_t tag) override {
    auto hop = std::make_shared<Hop>(request, time_left, Hop::Mode::Collect, signal_, sessions_, setup_);
    {
      std::lock_guard lock(signal_->mutex);
      in_flight_.emplace_back(tag, hop);
    }
    Hop::start(hop);
  }

  std::vector<Ended> wait() override {
    std::vector<Ended> ended;
    std::unique_lock lock(signal_->mutex);
    while (!in_flight_.empty() && !setup_.stop.stop_requested()) {
      auto now = std::chrono::steady_clock::now();
      auto until = now + std::chrono::milliseconds(250);
      for (auto it = in_flight_.begin(); it != in_flight_.end();) {
        Hop& hop = *it->second;
        hop.watch(now);
        if (hop.phase() == Hop::Phase::Ended) {
          Ended outcome{it->first, std::nullopt, std::nullopt};
          if (hop.error()) {
            outcome.error = *hop.error();
          } else {
            outcome.response = std::move(hop.response());
            outcome.response->body = std::move(hop.body());
          }
          ended.push_back(std::move(outcome));
          it = in_flight_.erase(it);
        } else {
          until = std::min(until, hop.deadline());
          ++it;
        }
      }
      if (!ended.empty()) break;
      signal_->changed.wait_until(lock, until);
    }
    if (setup_.stop.stop_requested())
      for (auto& [tag, hop] : in_flight_) hop->abandon("the transfer was stopped");
    return ended;
  }

 private:
  Setup setup_;
  std::shared_ptr<Sessions> sessions_;
  std::shared_ptr<Signal> signal_;
  std::stop_callback<std::function<void()>> wake_on_stop_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Hop>>> in_flight_;
};

class WinHttpTransport : public Transport {
 public:
  WinHttpTransport(const Trust& trust, std::stop_token stop)
      : setup_{std::make_shared<detail::Certificates>(trust), std::move(stop)},
        sessions_(std::make_shared<Sessions>(1)),
        streamed_sessions_(std::make_shared<Sessions>(1)) {}

  Response exchange(const Request& request, std::chrono::milliseconds time_left) override {
    auto signal = std::make_shared<Signal>();
    auto hop = std::make_shared<Hop>(request, time_left, Hop::Mode::Collect, signal, sessions_, setup_);
    std::stop_callback wake(setup_.stop, [&] {
      std::lock_guard lock(signal->mutex);
      signal->changed.notify_all();
    });
    Hop::start(hop);
    std::unique_lock lock(signal->mutex);
    wait_for(lock, *hop, [] { return false; });
    if (hop->error()) throw *hop->error();
    Response response = std::move(hop->response());
    response.body = std::move(hop->body());
    return response;
  }

  Response exchange_streamed(const Request& request, std::chrono::milliseconds time_left, const HeadCheck& check,
                             const BodyReader& read) override {
    auto signal = std::make_shared<Signal>();
    auto hop = std::make_shared<Hop>(request, time_left, Hop::Mode::Stream, signal, streamed_sessions_, setup_);
    std::stop_callback wake(setup_.stop, [&] {
      std::lock_guard lock(signal->mutex);
      signal->changed.notify_all();
    });
    Hop::start(hop);
    // Whatever way this ends, the hop's thread is let go: told to drop the body, or abandoned.
    struct LetGo {
      Hop& hop;
      ~LetGo() {
        std::lock_guard lock(hop.signal->mutex);
        hop.abandon("the transfer was abandoned");
      }
    } let_go{*hop};

    Response head;
    {
      std::unique_lock lock(signal->mutex);
      wait_for(lock, *hop, [&] { return hop->phase() != Hop::Phase::Running; });
      if (hop->error()) throw *hop->error();
      head = hop->response();
    }
    auto end = [&](Body decision) {
      std::unique_lock lock(signal->mutex);
      hop->decide(decision);
      return lock;
    };
    if (check(head) == Body::Skip) {
      auto lock = end(Body::Skip);
      wait_for(lock, *hop, [] { return false; });
      if (hop->error()) throw *hop->error();
      return head;
    }
    end(Body::Read);
    StreamedBody body(*hop);
    std::istream stream(&body);
    std::exception_ptr thrown;
    try {
      read(head, stream);
    } catch (...) {
      thrown = std::current_exception();
    }
    std::unique_lock lock(signal->mutex);
    // A reader that stopped early ends the transfer there; one that read a transfer that
    // failed meanwhile was given a cut body, and the transfer's error is the outcome.
    if (hop->phase() == Hop::Phase::Ended && hop->error()) throw *hop->error();
    if (thrown) std::rethrow_exception(thrown);
    return head;
  }

  std::unique_ptr<Exchanges> parallel(std::size_t max_in_flight) override {
    return std::make_unique<WinHttpExchanges>(setup_, max_in_flight);
  }

 private:
  Setup setup_;
  std::shared_ptr<Sessions> sessions_;
  std::shared_ptr<Sessions> streamed_sessions_;
};

}  // namespace

std::unique_ptr<Transport> make_transport(const Trust& trust, std::stop_token stop) {
  return std::make_unique<WinHttpTransport>(trust, std::move(stop));
}

}  // namespace tidewell::http
