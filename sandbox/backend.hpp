#pragma once
// The stand-in referral-management service and identity provider: the sign-in exchange, the
// token endpoint, the people list behind the bearer token and the timelines behind the
// session cookie, with the faults a test has armed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ledger.hpp"
#include "mission.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tidewell::sandbox {

struct Account {
  std::string user;
  std::string password;
};

class Backend {
 public:
  Backend(Account account, Mission mission);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Sets the origins written into success links, redirects and tokens; call before serving.
  void set_origins(std::string service_origin, std::string identity_origin);
  // Adds the service's routes (/, /auth/callback, /services/...) to `server`.
  void mount_service(httplib::Server& server);
  // Adds the identity provider's routes (/idp/idx/..., /login/callback) to `server`.
  void mount_identity(httplib::Server& server);

  Ledger& ledger() { return ledger_; }
  // Serves `mission` from now on; tokens issued before keep their mission id.
  void replace_mission(Mission mission);
  nlohmann::ordered_json mission_summary() const;
  // Forgets every session and token, so requests made with them are refused.
  void revoke();
  // Cuts short the waits of slow responses; called when the sandbox stops.
  void shutdown();
  // Delays every answer of the service and the identity provider by `ms` milliseconds, as a
  // distant server would; each waits in its own handler thread. Call before serving.
  void set_latency(int ms) { latency_ms_ = ms; }
  // {"timeline": {"now": n, "max": m}}: timeline requests being answered now, and the most
  // there were at one moment since the start or the last reset_in_flight().
  nlohmann::json in_flight() const;
  void reset_in_flight();
  // Every secret handed out so far, for tests that look for leaks: {"state_tokens",
  // "state_handles", "codes" (in success links and sign-in callbacks), "cookies" (the random
  // cookie values) and "tokens"}, each an array of strings in the order issued.
  nlohmann::json issued() const;

  // Serves the start page in `charset` (an iconv name such as "windows-1251" or "shift_jis",
  // named so in its Content-Type) with a state token that holds letters beyond ASCII which
  // the charset can encode; "utf-8" (the default) serves the plain page. Throws
  // std::invalid_argument when iconv does not know the charset or it encodes none of them.
  void set_start_charset(const std::string& charset);

 private:
  struct Transaction {
    std::string cookie;  // the identity provider's transaction cookie bound to the handle
    std::string user;    // set by identify
    int stage = 1;       // 1: after introspect, 2: after identify
  };

  void start_page(httplib::Response& res, bool with_token);
  void introspect(const httplib::Request& req, httplib::Response& res);
  void identify(const httplib::Request& req, httplib::Response& res);
  void answer(const httplib::Request& req, httplib::Response& res);
  void identity_callback(const httplib::Request& req, httplib::Response& res);
  void service_callback(const httplib::Request& req, httplib::Response& res);
  void authtoken(const httplib::Request& req, httplib::Response& res);
  void people(const httplib::Request& req, httplib::Response& res);
  void timeline(const httplib::Request& req, httplib::Response& res);

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // `handler` wrapped so that a body fault armed during the call reshapes its answer.
  Handler route(void (Backend::*handler)(const httplib::Request&, httplib::Response&));
  // Applies the generic part of an armed fault; returns true when the call is answered.
  // Body faults ("cut", "stall", "bad_utf8") are only noted here and applied afterwards.
  bool apply_fault(const std::optional<Fault>& fault, const httplib::Request& req, httplib::Response& res);
  // Reshapes the answer by the body fault noted during this call, if any.
  void finish_body_fault(const httplib::Request& req, httplib::Response& res);
  // Answers with `length` bytes: the start of a people list, then blanks.
  void serve_huge(httplib::Response& res, std::uint64_t length);
  // Notes a secret handed out, under `kind` (a member of issued()).
  void remember(const char* kind, const std::string& value);
  void pause(int ms);
  // Waits the latency set for this sandbox, if any.
  void travel();
  std::string make_token(const std::string& user, std::uint64_t mission_id);

  const Account account_;
  Ledger ledger_;
  int latency_ms_ = 0;
  std::atomic<int> timelines_now_{0};
  std::atomic<int> timelines_max_{0};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string service_origin_;
  std::string identity_origin_;
  std::string start_charset_ = "utf-8";
  std::string start_letters_;  // the non-ASCII letters of the state token in that charset
  std::shared_ptr<const Mission> mission_;
  std::unordered_set<std::string> state_tokens_;
  std::unordered_map<std::string, Transaction> handles_;
  std::unordered_map<std::string, std::string> identity_codes_;  // code -> user
  std::unordered_map<std::string, std::string> service_codes_;   // code -> user
  std::unordered_map<std::string, std::string> sessions_;        // session id -> user
  std::unordered_map<std::string, std::uint64_t> tokens_;        // token -> mission id
  mutable std::mutex issued_mutex_;
  nlohmann::json issued_ = {{"state_tokens", nlohmann::json::array()},
                            {"state_handles", nlohmann::json::array()},
                            {"codes", nlohmann::json::array()},
                            {"cookies", nlohmann::json::array()},
                            {"tokens", nlohmann::json::array()}};
};

}  // namespace tidewell::sandbox
