/*
 * Plays both servers of a sign-in and the data service behind it, in memory, for a client to run
 * against. Control goes from the start page's state token through introspect, identify and answer,
 * then over two callbacks that trade one-time codes, to a session cookie; the session buys a
 * bearer token for the people list and opens the timelines. Each step records itself in ledger_,
 * which may hand back a fault to act out. mutex_ guards the maps of tokens, handles, codes and
 * sessions, and issued_mutex_ the values given out.
 */
#include "backend.hpp"

#include <iconv.h>

#include <httplib.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace tidewell::sandbox {
namespace {

using ojson = nlohmann::ordered_json;

// The two alphabets differ only in their last two characters. That is why a span of 62 in
// random_text gives letters and digits alone, and why make_token looks for '+' or '/' in its
// claims.
const char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `n` characters drawn from the URL-safe base64 alphabet, or from its first `span` characters.
std::string random_text(std::size_t n, std::size_t span = 64) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no randomness available");
  std::string out;
  for (unsigned char b : bytes) out += kUrlAlphabet[b % span];
  return out;
}

// Full groups of three bytes become four characters; one or two bytes left over become two or
// three, filled up to four with '=' only when `pad` is set. So "a" gives "YQ==" padded and "YQ"
// unpadded. The group never exceeds 24 bits, so its top index needs no mask.
std::string base64(const std::string& in, const char* alphabet, bool pad) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (i + 1 < in.size())
      out += alphabet[(v >> 6) & 63];
    else if (pad)
      out += '=';
    if (pad) out += '=';
  }
  return out;
}

// Writes compact JSON with non-ASCII text left as UTF-8. Bytes that are not valid UTF-8 become the
// replacement character, where the library's default would throw; request text can end up in what
// is dumped here.
std::string dump(const ojson& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

void send_json(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  send_json(res, status, ojson{{"error", code}, {"message", message}, {"status", status}});
}

void send_html(httplib::Response& res, int status, const std::string& title) {
  res.status = status;
  res.set_content(
      "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n",
      "text/html;charset=utf-8");
}

void redirect(httplib::Response& res, const std::string& location) {
  res.status = 302;
  res.set_header("Location", location);
  res.set_content("", "text/html");
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so a char above 0x7F has to pass
  // through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  auto e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The value of cookie `name` among the request's Cookie headers, or "" when absent.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  // Looks through each Cookie header, as a request may carry several, and the first match wins.
  // Only the first '=' splits a pair, so a value may itself hold '='. The result does not tell an
  // absent cookie from an empty one; the handlers compare it with random values that are not
  // empty, so both are refused.
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& header = it->second;
    std::size_t pos = 0;
    while (pos <= header.size()) {
      std::size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string pair = trim(header.substr(pos, end - pos));
      auto eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
      pos = end + 1;
    }
  }
  return "";
}

bool accepts_json(const httplib::Request& req) {
  return lower(req.get_header_value("Accept")).find("application/json") != std::string::npos;
}

// The sign-in calls must say they send and accept JSON; answers the call when they do not.
bool json_headers_ok(const httplib::Request& req, httplib::Response& res) {
  std::string type = lower(req.get_header_value("Content-Type"));
  // Parameters are cut off before the comparison, so "application/json; charset=utf-8" passes.
  // Without a ';' find returns npos and substr keeps the whole value.
  type = trim(type.substr(0, type.find(';')));
  if (type != "application/json") {
    send_error(res, 415, "unsupported_media_type", "Content-Type must be application/json");
    return false;
  }
  if (!accepts_json(req)) {
    send_error(res, 406, "not_acceptable", "Accept must include application/json");
    return false;
  }
  return true;
}

// Parses a compact JSON object whose members have exactly `names` in that order; returns
// nullopt when the body is anything else (other spacing, order or members).
std::optional<ojson> compact_object(const std::string& body, std::initializer_list<const char*> names) {
  // The ordered JSON type keeps members as they came, so walking it beside `names` checks their
  // order. The size is compared first, which keeps the iterator from running past the end in the
  // loop.
  ojson value = ojson::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object() || value.size() != names.size()) return std::nullopt;
  auto it = value.begin();
  for (const char* name : names) {
    if (it.key() != name) return std::nullopt;
    ++it;
  }
  // Writing the value out again and comparing it with the body catches what parsing hides: {"a":
  // 1} with its space parses well but dumps as {"a":1}, and a member given twice dumps once.
  if (dump(value) != body) return std::nullopt;
  return value;
}

// The page writes a few characters of the state token as \xHH escapes, as the real page's
// template does, and '+' as a JSON \u escape.
std::string escape_for_page(const std::string& token) {
  std::string out;
  for (char c : token) {
    switch (c) {
      case '-':
        out += "\\x2D";
        break;
      case '_':
        out += "\\x5F";
        break;
      case '.':
        out += "\\x2E";
        break;
      case '/':
        out += "\\x2F";
        break;
      case '=':
        out += "\\x3D";
        break;
      case '+':
        out += "\\u002B";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string http_date(std::time_t t) {
  char buf[64];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string iso_time(std::time_t t) {
  char buf[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// Ends the connection under a call without sending anything: the socket is shut down with
// lingering off, so the client sees the connection drop (reset when cpp-httplib closes it).
void drop_connection(const SSL* ssl) {
  // A call without TLS, or an SSL object with no socket behind it, is left connected. The
  // descriptor is only shut down, not closed, because the HTTP library still owns it.
  if (!ssl) return;
  int fd = SSL_get_fd(ssl);
  if (fd < 0) return;
  linger off{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::shutdown(fd, SHUT_RDWR);
}

// The fault that reshapes the body of the call this thread is answering ("cut", "stall",
// "bad_utf8"): armed by apply_fault, applied by finish_body_fault once the handler is done.
std::optional<Fault>& body_fault() {
  // One slot for each thread needs no lock and cannot mix up calls answered at the same time,
  // since the library runs a handler from start to end on one thread.
  thread_local std::optional<Fault> fault;
  return fault;
}

}  // namespace

// The mission is kept behind a shared pointer to const. A handler copies the pointer under mutex_
// and reads the mission after unlocking, so replace_mission can swap it while answers are still
// being made.
Backend::Backend(Account account, Mission mission)
    : account_(std::move(account)), mission_(std::make_shared<const Mission>(std::move(mission))) {}

void Backend::set_origins(std::string service_origin, std::string identity_origin) {
  std::lock_guard lock(mutex_);
  service_origin_ = std::move(service_origin);
  identity_origin_ = std::move(identity_origin);
}

void Backend::replace_mission(Mission mission) {
  // Built before the lock is taken, so calls wait only for the pointer swap. Tokens issued earlier
  // keep their old mission id, and people refuses them if the new mission has another.
  auto next = std::make_shared<const Mission>(std::move(mission));
  std::lock_guard lock(mutex_);
  mission_ = std::move(next);
}

nlohmann::ordered_json Backend::mission_summary() const {
  std::lock_guard lock(mutex_);
  return mission_->summary;
}

// Ends what has been signed in: the next timeline call or token request with an old session gets
// 401, as does a people call with an old token. State tokens, handles and codes stay, so a sign-in
// under way can still finish.
void Backend::revoke() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
  tokens_.clear();
}

// Wakes the calls waiting in pause. The flag stays set, so a pause that begins afterwards returns
// at once too.
void Backend::shutdown() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

nlohmann::json Backend::issued() const {
  std::lock_guard lock(issued_mutex_);
  return issued_;
}

// Has a lock of its own, and the handlers call it after releasing mutex_, so the two locks are not
// held together. The first value of a kind creates that kind's array.
void Backend::remember(const char* kind, const std::string& value) {
  std::lock_guard lock(issued_mutex_);
  issued_[kind].push_back(value);
}

nlohmann::json Backend::in_flight() const {
  return {{"timeline", {{"now", timelines_now_.load()}, {"max", timelines_max_.load()}}}};
}

// The maximum restarts from the calls running now, not from zero: with three timelines still being
// answered, the new maximum begins at 3.
void Backend::reset_in_flight() { timelines_max_ = timelines_now_.load(); }

void Backend::travel() {
  if (latency_ms_ > 0) pause(latency_ms_);
}

// Wraps a handler in the steps every routed call shares, in this order: latency, an empty fault
// slot, the handler, the reshaping of its body. The slot is cleared up front because a handler
// that throws skips finish_body_fault and would leave its fault for the next call on this thread.
Backend::Handler Backend::route(void (Backend::*handler)(const httplib::Request&, httplib::Response&)) {
  return [this, handler](const httplib::Request& req, httplib::Response& res) {
    travel();
    body_fault().reset();
    (this->*handler)(req, res);
    finish_body_fault(req, res);
  };
}

// Waiting on the condition variable gives mutex_ up meanwhile, so other calls go on, and lets
// shutdown cut the wait short. It takes mutex_ itself, so a caller must not already hold it.
void Backend::pause(int ms) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Returns true when the call is fully dealt with and the handler must return without touching the
// response. False means the handler goes on: there is no fault, the fault works on the finished
// body, or its kind is one the handler looks at itself, such as "refuse" or "object". Such a kind
// still waits its delay_ms here first.
bool Backend::apply_fault(const std::optional<Fault>& fault, const httplib::Request& req, httplib::Response& res) {
  if (!fault) return false;
  if (fault->kind == "cut" || fault->kind == "stall" || fault->kind == "bad_utf8" || fault->kind == "deep") {
    body_fault() = fault;  // the handler answers as usual; the body is reshaped afterwards
    return false;
  }
  if (fault->kind == "huge") {
    // Without a size of its own the fault announces 512 MiB, 536870912 bytes.
    serve_huge(res, fault->bytes ? fault->bytes : std::uint64_t{512} << 20);
    return true;
  }
  if (fault->delay_ms > 0) pause(fault->delay_ms);
  if (fault->kind == "reset") {
    drop_connection(req.ssl);
    return true;
  }
  if (fault->kind == "not_json") {
    send_html(res, 503, "Service Unavailable - down for maintenance");
    return true;
  }
  if (fault->kind == "error") {
    send_error(res, 500, "server_error", "The server ran into an unexpected problem.");
    return true;
  }
  return false;
}

void Backend::serve_huge(httplib::Response& res, std::uint64_t length) {
  static const std::string prefix = "{\"persons\":[";
  static const std::string blanks(1 << 20, ' ');
  res.status = 200;
  // The library calls the provider again with the new offset until `length` bytes are out. The
  // first call sends the 12 bytes of the prefix and each later one at most 1 MiB of blanks, so a
  // huge body costs little memory. The list is never closed, so a client that reads to the end
  // holds unfinished JSON.
  res.set_content_provider(static_cast<std::size_t>(length), "application/json",
                           [length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             std::size_t left = static_cast<std::size_t>(length) - offset;
                             if (offset < prefix.size())
                               return sink.write(prefix.data() + offset, std::min(prefix.size() - offset, left));
                             return sink.write(blanks.data(), std::min(blanks.size(), left));
                           });
}

void Backend::finish_body_fault(const httplib::Request& req, httplib::Response& res) {
  std::optional<Fault> fault = std::move(body_fault());
  // Moving out of an optional leaves it engaged with a moved-from value, so the slot has to be
  // emptied explicitly.
  body_fault().reset();
  if (!fault) return;
  if (fault->kind == "deep") {
    // One more element before the last "]": {"deep":[[[...]]]}, nested to fill `bytes`.
    const std::size_t target = fault->bytes ? static_cast<std::size_t>(fault->bytes) : std::size_t{120} << 20;
    auto close = res.body.rfind(']');
    if (close == std::string::npos) return;
    // Finds the last character before the bracket that is not blank. If it is '[', the list is
    // empty and the new element must come without a comma, or the body would stop being JSON.
    const auto before = close == 0 ? std::string::npos : res.body.find_last_not_of(" \t\r\n", close - 1);
    const bool empty = before != std::string::npos && res.body[before] == '[';
    std::string element = std::string(empty ? "" : ",") + "{\"deep\":";
    const std::size_t fixed = res.body.size() + element.size() + 1;
    // Each level costs two brackets. For the 14-byte body {"persons":[]} the element's opening
    // takes 8 bytes and its '}' one, so fixed is 23; a target of 1024 gives depth 500 and a body
    // of 1023 bytes. The comparison comes first because the unsigned subtraction would wrap for a
    // target smaller than the body, which gets depth 1 instead.
    const std::size_t depth = target > fixed + 2 ? (target - fixed) / 2 : 1;
    element.append(depth, '[');
    element.append(depth, ']');
    element += '}';
    res.body.insert(close, element);
    return;
  }
  if (fault->kind == "bad_utf8") {
    static const std::string ill_formed = "\xC3\x28";  // a lead byte followed by no continuation
    // Placed just inside the first string, the bytes leave the JSON structure whole and spoil only
    // its text. A body with no string gets them at its end.
    auto quote = res.body.find('"');
    if (quote == std::string::npos)
      res.body += ill_formed;
    else
      res.body.insert(quote + 1, ill_formed);
    return;
  }
  // "cut" and "stall": the whole length is announced, half the body is sent, then the
  // connection drops (after the stall for "stall"). An empty body is announced as one byte,
  // so that the drop still comes after the response has begun (a client may resend a
  // request whose connection closes before any answer).
  if (res.body.empty()) res.body = " ";
  // The provider runs after this method has returned and res.body is emptied, so the text moves
  // into shared ownership, which the copyable lambda keeps alive.
  auto body = std::make_shared<const std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  // Response headers are a multimap and set_content_provider adds a Content-Type of its own;
  // without the erase the client would get two.
  res.headers.erase("Content-Type");
  const SSL* ssl = req.ssl;
  const bool stall = fault->kind == "stall";
  const int delay_ms = fault->delay_ms;
  const std::size_t half = body->size() / 2;
  res.set_content_provider(
      body->size(), type,
      [this, body, half, ssl, stall, delay_ms](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // A 10-byte body is announced as 10 and its first 5 bytes are sent; the next call comes
        // with offset 5 and goes on to the drop. For a one-byte body half is 0, so only the
        // headers go out. Returning false tells the library to stop.
        if (offset < half) return sink.write(body->data() + offset, half - offset);
        if (stall) pause(delay_ms);
        drop_connection(ssl);
        return false;
      });
}

void Backend::mount_service(httplib::Server& server) {
  // Follows the same steps as route, but inline, because the fault also decides what is served.
  // With "redirects" and 3 hops the client is sent to /hop/2, /hop/1 and /hop/0, and the last
  // serves the page: three redirects in all.
  server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    travel();
    body_fault().reset();
    auto fault = ledger_.record("start", req);
    if (apply_fault(fault, req, res)) return;
    if (fault && fault->kind == "redirects" && fault->hops > 0) {
      redirect(res, "/hop/" + std::to_string(fault->hops - 1));
    } else {
      start_page(res, !(fault && fault->kind == "no_token"));
    }
    finish_body_fault(req, res);
  });
  // The pattern allows six digits at most, so stoi cannot overflow. A hop is recorded, but the
  // fault that record returns is not acted on.
  server.Get(R"(/hop/(\d{1,6}))", [this](const httplib::Request& req, httplib::Response& res) {
    travel();
    ledger_.record("hop", req);
    int left = std::stoi(req.matches[1].str());
    if (left > 0)
      redirect(res, "/hop/" + std::to_string(left - 1));
    else
      start_page(res, true);
  });
  server.Get("/auth/callback", route(&Backend::service_callback));
  server.Get("/services/authtoken", route(&Backend::authtoken));
  server.Get(R"(/services/people/mission/([^/]+))", route(&Backend::people));
  // Counted from arrival to answer, the latency included: the requests a client keeps in
  // flight at once.
  server.Get(R"(/services/progress/timeline/([^/]+))",
             [this, answer = route(&Backend::timeline)](const httplib::Request& req, httplib::Response& res) {
               int now = ++timelines_now_;
               int max = timelines_max_.load();
               // Raises the maximum only if this call's count is higher. A failed exchange reloads
               // max, so the loop ends as soon as another thread has recorded an equal or higher
               // count, and a lower one cannot overwrite it.
               while (now > max && !timelines_max_.compare_exchange_weak(max, now)) {
               }
               answer(req, res);
               --timelines_now_;
             });
}

void Backend::mount_identity(httplib::Server& server) {
  server.Post("/idp/idx/introspect", route(&Backend::introspect));
  server.Post("/idp/idx/identify", route(&Backend::identify));
  server.Post("/idp/idx/challenge/answer", route(&Backend::answer));
  server.Get("/login/callback", route(&Backend::identity_callback));
}

namespace {

// `utf8` converted to `charset` by iconv; nothing when a character has no form there.
std::optional<std::string> convert_to(const std::string& charset, const std::string& utf8) {
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // An ASCII byte takes four in UTF-32, hence the factor; the 16 spare bytes leave room for a
  // byte-order mark or shift sequences.
  std::string in = utf8, out(utf8.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  char* out_ptr = out.data();
  size_t in_left = in.size(), out_left = out.size();
  // The second call, without input, writes what returns a stateful charset to its initial state;
  // ISO-2022-JP, for one, has to switch back to ASCII at the end.
  bool ok = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

void Backend::set_start_charset(const std::string& charset) {
  std::string letters;
  if (charset != "utf-8") {
    // Letters of several scripts; the first that the charset can carry goes into each token.
    for (const char* candidate :
         {"\u0416\u0443\u043a", "\u6771\u4eac", "\ud55c\uae00", "\u0142\u00f3d\u017a", "\u00e9t\u00e9"}) {
      // windows-1251 takes the Cyrillic candidate at once, while iso-8859-1 fails on the first
      // four and takes the last. A charset that carries none of them, such as plain ASCII, is
      // refused before the settings are touched, so the old ones stay in force.
      if (convert_to(charset, candidate)) {
        letters = candidate;
        break;
      }
    }
    if (letters.empty()) throw std::invalid_argument("cannot serve the start page in " + charset);
  }
  std::lock_guard lock(mutex_);
  start_charset_ = charset;
  start_letters_ = letters;
}

void Backend::start_page(httplib::Response& res, bool with_token) {
  std::string identity, charset, letters;
  {
    std::lock_guard lock(mutex_);
    identity = identity_origin_;
    charset = start_charset_;
    letters = start_letters_;
  }
  // Every character the page escapes occurs in each token.
  std::string token = "02." + random_text(14) + "-" + random_text(10, 62) + "_" + letters + random_text(10) + "/" +
                      random_text(8) + "+" + random_text(6, 62) + "=";
  // Only a token that the page really shows is registered. It is kept as UTF-8, whatever the
  // page's charset, so a client that decodes the letters in it wrongly sends back a token that
  // introspect does not find.
  if (with_token) {
    std::lock_guard lock(mutex_);
    state_tokens_.insert(token);
  }
  if (with_token) remember("state_tokens", token);
  std::string config = "{\"baseUrl\":\"" + escape_for_page(identity) + "\",\"signIn\":{";
  if (with_token) config += "\"stateToken\":\"" + escape_for_page(token) + "\",";
  config +=
      "\"language\":\"en\",\"i18n\":{\"en\":{\"title\":\"Sign in \\u2013 Zuzedazi Manager\"}}},"
      "\"features\":{\"rememberMe\":true}}";
  // The title has its dash only in UTF-8: one character without a form in the charset makes
  // convert_to give nothing for the whole page. The dash in the config is a JSON escape, so plain
  // ASCII. The HTML comment names "stateToken" ahead of the config, and does so even when no token
  // is served.
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"" + charset +
                     "\">"
                     "<title>Zuzedazi Manager " +
                     (charset == "utf-8" ? "\u2013" : "-") +
                     " Sign in</title></head>\n<body>\n"
                     "<!-- \"stateToken\" is filled in by the template below -->\n"
                     "<div id=\"sign-in-widget\"></div>\n<script type=\"text/javascript\">\n"
                     "var signInConfig = " +
                     config +
                     ";\n"
                     "document.title = \"Zuzedazi Manager\";\n</script>\n</body></html>\n";
  std::string visit = random_text(16);
  remember("cookies", visit);
  res.status = 200;
  res.set_header("Set-Cookie", "tw_visit=" + visit + "; Path=/; Secure; SameSite=Lax");
  res.set_header("Cache-Control", "no-store");
  if (charset == "utf-8") {
    res.set_content(page, "text/html;charset=utf-8");
  } else {
    res.set_content(convert_to(charset, page).value_or(page), "text/html;charset=" + charset);
  }
}

void Backend::introspect(const httplib::Request& req, httplib::Response& res) {
  auto fault = ledger_.record("introspect", req);
  if (apply_fault(fault, req, res) || !json_headers_ok(req, res)) return;
  static const std::string prefix = "{\"stateToken\": \"", suffix = "\"}";
  const std::string& body = req.body;
  // The body is matched byte for byte, one space after the colon included. The length check keeps
  // prefix and suffix from sharing a quote: {"stateToken": "} is 17 bytes long and would match
  // both ends, and the token's length, 17 - 16 - 2, would wrap.
  if (body.size() < prefix.size() + suffix.size() || body.compare(0, prefix.size(), prefix) != 0 ||
      body.compare(body.size() - suffix.size(), suffix.size(), suffix) != 0) {
    send_error(res, 400, "invalid_request", "The introspect body is malformed.");
    return;
  }
  std::string token = body.substr(prefix.size(), body.size() - prefix.size() - suffix.size());
  std::string handle = "02" + random_text(40), cookie = random_text(32), identity;
  {
    std::lock_guard lock(mutex_);
    if (!state_tokens_.erase(token)) {
      send_error(res, 403, "invalid_state_token", "The state token is invalid or expired.");
      return;
    }
    // Opens the transaction at stage 1, with no user yet. identify accepts only stage 1 and answer
    // only stage 2, each with the same idx_tx cookie, so the steps cannot be skipped or taken in
    // another order.
    handles_[handle] = Transaction{cookie, "", 1};
    identity = identity_origin_;
  }
  remember("state_handles", handle);
  remember("cookies", cookie);
  res.set_header("Set-Cookie", "idx_tx=" + cookie + "; Path=/idp; Secure; HttpOnly; SameSite=None");
  send_json(
      res, 200,
      ojson{
          {"version", "1.0.0"},
          {"stateHandle", handle},
          {"expiresAt", iso_time(std::time(nullptr) + 600)},
          {"intent", "LOGIN"},
          {"remediation",
           {{"type", "array"},
            {"value",
             ojson::array({{{"name", "identify"}, {"href", identity + "/idp/idx/identify"}, {"method", "POST"}}})}}}});
}

void Backend::identify(const httplib::Request& req, httplib::Response& res) {
  auto fault = ledger_.record("identify", req);
  if (apply_fault(fault, req, res) || !json_headers_ok(req, res)) return;
  auto body = compact_object(req.body, {"identifier", "stateHandle"});
  if (!body || !(*body)["identifier"].is_string() || !(*body)["stateHandle"].is_string()) {
    send_error(res, 400, "invalid_request", "The identify body is malformed.");
    return;
  }
  std::string handle = "02" + random_text(40), identity;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find((*body)["stateHandle"].get<std::string>());
    if (it == handles_.end() || it->second.stage != 1 || it->second.cookie != cookie_value(req, "idx_tx")) {
      send_error(res, 403, "invalid_state_handle", "The state handle is invalid or expired.");
      return;
    }
    // The next stage is built before the erase, which would invalidate `it`. The handle changes
    // with the stage, so the old one is dead from here on. Any identifier is taken; whether the
    // user exists shows only in answer.
    Transaction next{it->second.cookie, (*body)["identifier"].get<std::string>(), 2};
    handles_.erase(it);
    handles_[handle] = std::move(next);
    identity = identity_origin_;
  }
  remember("state_handles", handle);
  send_json(res, 200,
            ojson{{"version", "1.0.0"},
                  {"stateHandle", handle},
                  {"expiresAt", iso_time(std::time(nullptr) + 600)},
                  {"remediation",
                   {{"type", "array"},
                    {"value", ojson::array({{{"name", "challenge-authenticator"},
                                             {"href", identity + "/idp/idx/challenge/answer"},
                                             {"method", "POST"}}})}}}});
}

void Backend::answer(const httplib::Request& req, httplib::Response& res) {
  auto fault = ledger_.record("answer", req);
  if (apply_fault(fault, req, res) || !json_headers_ok(req, res)) return;
  auto body = compact_object(req.body, {"credentials", "stateHandle"});
  bool shaped = body && (*body)["stateHandle"].is_string() && (*body)["credentials"].is_object() &&
                (*body)["credentials"].size() == 1 && (*body)["credentials"].contains("passcode") &&
                (*body)["credentials"]["passcode"].is_string();
  if (!shaped) {
    send_error(res, 400, "invalid_request", "The answer body is malformed.");
    return;
  }
  std::string handle = (*body)["stateHandle"].get<std::string>();
  std::string code = random_text(40), identity;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.stage != 2 || it->second.cookie != cookie_value(req, "idx_tx")) {
      send_error(res, 403, "invalid_state_handle", "The state handle is invalid or expired.");
      return;
    }
    // An unknown user, a wrong password and the "refuse" fault all get the same reply. The handle
    // is left at stage 2, so the client may try again with the same one; only a correct answer
    // uses it up.
    bool accepted = !(fault && fault->kind == "refuse") && it->second.user == account_.user &&
                    (*body)["credentials"]["passcode"].get<std::string>() == account_.password;
    if (!accepted) {
      send_json(res, 401,
                ojson{{"version", "1.0.0"},
                      {"stateHandle", handle},
                      {"messages",
                       {{"type", "array"},
                        {"value", ojson::array({{{"message", "Password is incorrect"},
                                                 {"i18n", {{"key", "incorrectPassword"}}},
                                                 {"class", "ERROR"}}})}}}});
      return;
    }
    identity_codes_[code] = it->second.user;
    handles_.erase(it);
    identity = identity_origin_;
  }
  remember("codes", code);
  send_json(res, 200,
            ojson{{"version", "1.0.0"},
                  {"expiresAt", iso_time(std::time(nullptr) + 600)},
                  {"success", {{"name", "success-redirect"}, {"href", identity + "/login/callback?code=" + code}}}});
}

void Backend::identity_callback(const httplib::Request& req, httplib::Response& res) {
  auto fault = ledger_.record("idp_callback", req);
  if (apply_fault(fault, req, res)) return;
  std::string code = random_text(40), service;
  {
    std::lock_guard lock(mutex_);
    auto it = identity_codes_.find(req.get_param_value("code"));
    if (it == identity_codes_.end()) {
      send_html(res, 400, "This sign-in link is no longer valid");
      return;
    }
    // Trades the identity server's code for one that the service accepts, carrying the user over.
    // Each code is erased as it is used, so following the same link twice gives 400.
    service_codes_[code] = it->second;
    identity_codes_.erase(it);
    service = service_origin_;
  }
  std::string idp_session = random_text(32);
  remember("codes", code);
  remember("cookies", idp_session);
  res.set_header("Set-Cookie", "idx_session=" + idp_session + "; Path=/; Expires=" +
                                   http_date(std::time(nullptr) + 86400) + "; Secure; HttpOnly; SameSite=None");
  redirect(res, service + "/auth/callback?code=" + code);
}

void Backend::service_callback(const httplib::Request& req, httplib::Response& res) {
  auto fault = ledger_.record("callback", req);
  if (apply_fault(fault, req, res)) return;
  std::string session = random_text(43);
  {
    std::lock_guard lock(mutex_);
    auto it = service_codes_.find(req.get_param_value("code"));
    if (it == service_codes_.end()) {
      send_html(res, 400, "Sign-in failed");
      return;
    }
    // The user moves from the one-time code to the session, which authtoken and timeline look up
    // by the tw_session cookie.
    sessions_[session] = it->second;
    service_codes_.erase(it);
  }
  remember("cookies", session);
  res.set_header("Set-Cookie", "tw_session=" + session + "; HttpOnly; Secure; Path=/");
  // set_header adds a header instead of replacing one, so the client receives both cookies, each
  // in its own Set-Cookie line.
  res.set_header("Set-Cookie", "tw_locale=en; Path=/; Max-Age=31536000; Secure");
  redirect(res, "/");
}

std::string Backend::make_token(const std::string& user, std::uint64_t mission_id) {
  // The middle piece is standard base64 with padding; the claims are redrawn until the
  // encoding shows padding and a character that differs from the URL-safe alphabet. ("~~~"
  // puts a '~' at some byte offset 2 mod 3, where it encodes to '+'.)
  std::string header = base64(R"({"kid":"sandbox-1","alg":"RS256"})", kUrlAlphabet, false);
  std::time_t now = std::time(nullptr);
  std::string claims;
  // The id's length cycles through 20, 21 and 22, which shifts the JSON's length by one each time.
  // Only a length that is a multiple of 3 shows no padding, and two attempts in a row cannot both
  // have one, so the loop ends by the second.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 1000) throw std::runtime_error("cannot shape the token claims");
    ojson body{{"ver", 1},
               {"jti", "AT." + random_text(20 + attempt % 3) + "~~~"},
               {"iss", service_origin_ + "/oauth2/default"},
               {"sub", user},
               {"missionId", mission_id},
               {"iat", now},
               {"exp", now + 3600},
               {"scp", ojson::array({"openid", "profile"})}};
    claims = base64(dump(body), kStdAlphabet, true);
    if (claims.back() == '=' && claims.find_first_of("+/") != std::string::npos) break;
  }
  // The last piece is random text, not a signature over the others. people finds a token by its
  // whole text in tokens_, so nothing here decodes it.
  return header + "." + claims + "." + random_text(86);
}

void Backend::authtoken(const httplib::Request& req, httplib::Response& res) {
  auto fault = ledger_.record("authtoken", req);
  if (apply_fault(fault, req, res)) return;
  // The token faults are answered before the Accept header and the session are checked, so they
  // show even to a client that is not signed in.
  if (fault && fault->kind == "no_token") {
    send_json(res, 200, ojson{{"message", "No token available"}});
    return;
  }
  if (fault && fault->kind == "token_no_dot") {
    // Drawn from letters and digits alone, so no '.' can occur. It is remembered as issued but not
    // entered in tokens_, so people would answer it with 401.
    std::string dotless = random_text(40, 62);
    remember("tokens", dotless);
    send_json(res, 200, ojson{{"token", dotless}});
    return;
  }
  if (fault && fault->kind == "token_number") {
    send_json(res, 200, ojson{{"token", 1234567}});
    return;
  }
  if (!accepts_json(req)) {
    send_error(res, 406, "not_acceptable", "Accept must include application/json");
    return;
  }
  std::string user;
  std::uint64_t mission_id;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(cookie_value(req, "tw_session"));
    if (it == sessions_.end()) {
      send_error(res, 401, "unauthorized", "Sign in first.");
      return;
    }
    user = it->second;
    mission_id = mission_->mission_id;
  }
  std::string token = make_token(user, mission_id);
  {
    std::lock_guard lock(mutex_);
    // The token is tied to the mission id read together with the session, which people later
    // compares with the mission being served.
    tokens_[token] = mission_id;
  }
  remember("tokens", token);
  send_json(res, 200, ojson{{"token", token}, {"expiresIn", 3600}});
}

void Backend::people(const httplib::Request& req, httplib::Response& res) {
  auto fault = ledger_.record("people", req);
  if (apply_fault(fault, req, res)) return;
  std::string auth = req.get_header_value("Authorization");
  static const std::string bearer = "Bearer ";
  std::shared_ptr<const Mission> mission;
  std::uint64_t token_mission = 0;
  {
    std::lock_guard lock(mutex_);
    // The scheme is matched exactly, "bearer" in lower case included among the refusals; a missing
    // or differently formed header ends up at tokens_.end() like an unknown token.
    auto it = auth.compare(0, bearer.size(), bearer) == 0 ? tokens_.find(auth.substr(bearer.size())) : tokens_.end();
    if (it == tokens_.end()) {
      send_error(res, 401, "invalid_token", "The access token is missing, invalid or expired.");
      return;
    }
    token_mission = it->second;
    mission = mission_;
  }
  if (req.get_param_value("includeDroppedPersons") != "true") {
    send_error(res, 400, "bad_request", "includeDroppedPersons=true is required.");
    return;
  }
  // str() returns a temporary; binding it to a const reference keeps it alive to the end of the
  // function.
  const std::string& id = req.matches[1].str();
  // The id is compared as text, so "007" does not stand for mission 7. It must equal both the
  // token's mission and the current one, so a token from before a change of mission id gets 403.
  bool matches = id.find_first_not_of("0123456789") == std::string::npos && id.size() <= 20 &&
                 id == std::to_string(token_mission) && token_mission == mission->mission_id;
  if (!matches) {
    send_error(res, 403, "forbidden", "The token does not grant access to this mission.");
    return;
  }
  res.status = 200;
  res.set_content(mission->people_body, "application/json");
}

void Backend::timeline(const httplib::Request& req, httplib::Response& res) {
  auto fault = ledger_.record("timeline", req);
  if (apply_fault(fault, req, res)) return;
  // Gives an object where the stored timeline would be served, still with status 200 and before
  // the session check, so only the body's shape tells the client.
  if (fault && fault->kind == "object") {
    send_json(res, 200, ojson{{"message", "Timeline temporarily unavailable"}, {"items", ojson::array()}});
    return;
  }
  std::shared_ptr<const Mission> mission;
  {
    std::lock_guard lock(mutex_);
    // Timelines go by the session cookie, not by the bearer token that people asks for, so a
    // client needs both to read everything.
    if (!sessions_.count(cookie_value(req, "tw_session"))) {
      send_error(res, 401, "unauthorized", "Sign in first.");
      return;
    }
    mission = mission_;
  }
  // Read without the lock: the pointer copied above keeps this mission alive and const, even if
  // replace_mission swaps in another meanwhile.
  auto it = mission->timelines.find(req.matches[1].str());
  if (it == mission->timelines.end()) {
    send_error(res, 404, "not_found", "No person with this id.");
    return;
  }
  res.status = 200;
  res.set_content(it->second, "application/json");
}

}  // namespace tidewell::sandbox
