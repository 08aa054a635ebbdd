/*
 * Keeps call counts, a request log and armed faults behind one mutex. For each call, record()
 * counts and logs the request, then decides whether the endpoint's fault hits it and returns a
 * copy for the caller to act on. arm() checks a fault against the tables of kinds before storing
 * it, one per endpoint at most. The readers copy state out under the lock, so no caller holds a
 * reference into it.
 */
#include "ledger.hpp"

#include <httplib.h>

#include <set>
#include <stdexcept>

namespace tidewell::sandbox {
namespace {

// Limits entries, not bytes. Counting goes on past it, so a counter can exceed the number of
// logged requests.
constexpr std::size_t kLogLimit = 20000;

const std::set<std::string> kCommonKinds = {"reset", "slow",     "not_json", "error", "cut",
                                            "stall", "bad_utf8", "huge",     "deep"};
const std::map<std::string, std::set<std::string>> kExtraKinds = {
    {"start", {"redirects", "no_token"}},
    {"answer", {"refuse"}},
    {"authtoken", {"no_token", "token_no_dot", "token_number"}},
    {"timeline", {"object"}},
};

// Pseudo headers that cpp-httplib adds to a request; they never came over the wire.
const std::set<std::string> kPseudoHeaders = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

}  // namespace

const std::vector<std::string>& endpoint_names() {
  static const std::vector<std::string> names = {"start",        "hop",      "introspect", "identify", "answer",
                                                 "idp_callback", "callback", "authtoken",  "people",   "timeline"};
  return names;
}

std::optional<Fault> Ledger::record(const std::string& endpoint, const httplib::Request& req) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : req.headers) {
    if (!kPseudoHeaders.count(name)) headers[name] = value;
  }
  // Built before the lock is taken, so copying a large body does not hold up other calls.
  nlohmann::json entry = {{"endpoint", endpoint},
                          {"method", req.method},
                          {"target", req.target},
                          {"headers", std::move(headers)},
                          {"body", req.body}};
  std::lock_guard lock(mutex_);
  ++counts_[endpoint];
  log_.push_back(std::move(entry));
  if (log_.size() > kLogLimit) log_.pop_front();
  auto it = faults_.find(endpoint);
  if (it == faults_.end()) return std::nullopt;
  // Neither `skip` nor `remaining` is used here. insert().second is false for a target seen
  // before, so calls to /a, /b, /a hit the first two.
  if (it->second.first_per_target) {
    if (!seen_targets_[endpoint].insert(req.target).second) return std::nullopt;
    return it->second;
  }
  // With skip 1 and count 2, call 1 is answered normally, calls 2 and 3 are hit, and call 4 finds
  // no fault.
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  // Copied first, because erase() destroys the stored fault on its last call.
  Fault fault = it->second;
  if (--it->second.remaining <= 0) faults_.erase(it);
  return fault;
}

void Ledger::arm(const std::string& endpoint, Fault fault) {
  const auto& names = endpoint_names();
  if (std::find(names.begin(), names.end(), endpoint) == names.end() || endpoint == "hop")
    throw std::invalid_argument("unknown endpoint: " + endpoint);
  auto extra = kExtraKinds.find(endpoint);
  bool known = kCommonKinds.count(fault.kind) || (extra != kExtraKinds.end() && extra->second.count(fault.kind));
  if (!known) throw std::invalid_argument("unknown fault kind for " + endpoint + ": " + fault.kind);
  if (fault.remaining < 0 || fault.delay_ms < 0 || fault.hops < 0 || fault.skip < 0)
    throw std::invalid_argument("count, delay_ms, hops and skip must not be negative");
  std::lock_guard lock(mutex_);
  // Forgetting the targets lets a newly armed first_per_target fault hit each of them again.
  seen_targets_.erase(endpoint);
  // A count of 0 disarms the endpoint, though the kind must still be a known one.
  if (fault.remaining == 0)
    faults_.erase(endpoint);
  else
    faults_[endpoint] = std::move(fault);
}

nlohmann::json Ledger::counters() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::object();
  // Walking the names, not counts_, makes endpoints without calls show up as 0.
  for (const auto& name : endpoint_names()) {
    auto it = counts_.find(name);
    out[name] = it == counts_.end() ? 0 : it->second;
  }
  return out;
}

nlohmann::json Ledger::requests(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : log_) {
    if (endpoint.empty() || entry["endpoint"] == endpoint) out.push_back(entry);
  }
  return out;
}

void Ledger::reset() {
  std::lock_guard lock(mutex_);
  counts_.clear();
  faults_.clear();
  seen_targets_.clear();
  log_.clear();
}

}  // namespace tidewell::sandbox
