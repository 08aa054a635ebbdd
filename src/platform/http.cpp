#include "platform/http.hpp"
#include "platform/http_hop.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/loopback.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace tidewell::http {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The part `which` of `url`, empty when it has none; the port is the scheme's default when absent.
std::string get_part(CURLU* url, CURLUPart which) {
  return url::part(url, which, which == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0).value_or("");
}

// scheme://host:port with the scheme's default port filled in; empty when `text` is no URL.
std::string origin_of(const std::string& text) {
  url::Handle url = url::parse(text);
  if (!url) return "";
  return get_part(url.get(), CURLUPART_SCHEME) + "://" + get_part(url.get(), CURLUPART_HOST) + ":" +
         get_part(url.get(), CURLUPART_PORT);
}

// `text` with its query string and fragment left out (for logs and error messages).
std::string without_query(const std::string& text) {
  url::Handle url = url::parse(text);
  if (!url) return text.substr(0, text.find_first_of("?#"));
  curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return get_part(url.get(), CURLUPART_URL);
}

// Resolves a Location value against the URL it came from; nothing when it does not resolve.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  url::Handle url = url::parse(base);
  if (!url) return std::nullopt;
  if (!location.empty() && location.front() == '#') {
    // libcurl resolves a fragment-only reference wrongly; it keeps the base and swaps the fragment.
    if (curl_url_set(url.get(), CURLUPART_FRAGMENT, location.size() > 1 ? location.c_str() + 1 : nullptr,
                     CURLU_URLENCODE) != CURLUE_OK)
      return std::nullopt;
  } else if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
             CURLUE_OK) {
    return std::nullopt;
  }
  std::string scheme = get_part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return get_part(url.get(), CURLUPART_URL);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void remove_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return equals_ignoring_case(h.first, name); });
}

const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Refuses `url` when it is plain http to a host that is not loopback: nothing, not even the
// connection, may leave this machine unencrypted.
void require_secure(const std::string& url, bool redirected) {
  url::Handle parsed = url::parse(url);
  if (!parsed) return;  // libcurl reports the bad URL itself
  if (get_part(parsed.get(), CURLUPART_SCHEME) != "http") return;
  if (loopback::is_loopback_host(get_part(parsed.get(), CURLUPART_HOST))) return;
  throw Error(std::string(redirected ? "Could not follow the redirect to " : "Could not send a request to ") +
                  without_query(url),
              {"plain http is allowed to loopback hosts only"});
}

// A request that failed without a response; the URL is shown without its query.
Error request_error(const Request& request, std::string cause) {
  return Error("error sending request for url (" + without_query(request.url) + ")", {std::move(cause)});
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<detail::Hop*>(user);
  size_t n = size * count;
  if (n > hop->body_limit - hop->response.body.size()) {
    hop->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  hop->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = static_cast<detail::Hop*>(user)->response.headers;
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();  // a new status line: the headers of an interim (1xx) response are dropped
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(text::trim_ascii_space(line.substr(0, colon))),
                         std::string(text::trim_ascii_space(line.substr(colon + 1))));
  }
  return size * count;
}

}  // namespace

namespace detail {

void setup_handle(CURL* curl, char* error_buffer) {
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
  // Trust what the curl command would trust: a named bundle and folder, else the system store.
  if (const char* bundle = env_value("CURL_CA_BUNDLE")) {
    set(CURLOPT_CAINFO, bundle);
  } else if (const char* file = env_value("SSL_CERT_FILE")) {
    set(CURLOPT_CAINFO, file);
  }
  if (const char* dir = env_value("SSL_CERT_DIR")) set(CURLOPT_CAPATH, dir);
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
                    const char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  hop.headers.reset();
  if (hop.too_large)
    throw request_error(request, "the response body is larger than " + std::to_string(hop.body_limit) + " bytes");
  if (rc != CURLE_OK) throw request_error(request, error_buffer[0] ? error_buffer : curl_easy_strerror(rc));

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
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Client::Client(cookie_jar::CookieJar& jar, spdlog::logger& log)
    : handle_(std::make_unique<Handle>()), jar_(&jar), log_(&log) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) throw Error(std::string("libcurl could not start: ") + curl_easy_strerror(global));
  handle_->curl = curl_easy_init();
  if (!handle_->curl) throw Error("libcurl could not create a handle");
  detail::setup_handle(handle_->curl, handle_->error_buffer);
}

Client::~Client() = default;

Response Client::perform(const Request& request, std::chrono::steady_clock::time_point deadline) {
  detail::Hop hop;
  handle_->error_buffer[0] = '\0';
  detail::prepare_hop(handle_->curl, request, *jar_, hop, deadline);
  CURLcode rc = curl_easy_perform(handle_->curl);
  return detail::finish_hop(handle_->curl, rc, request, *jar_, hop, handle_->error_buffer);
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
