/*
 * Answers HTTP hops from per-URL queues instead of a network. Plain, streamed and parallel hops
 * all end in take(), which records the hop, removes the next answer for its URL and either returns
 * it or throws. The parallel driver only queues a hop in start() and carries it out in wait(), so
 * the record and the use of answers follow the waits.
 */
#include "scripted_transport.hpp"

#include <sstream>

#include "lib/http_policy.hpp"

namespace tidewell::testing {
namespace {

class ScriptedExchanges : public http::Exchanges {
 public:
  // Keeps a bare pointer, so the transport must outlive the driver.
  explicit ScriptedExchanges(ScriptedTransport& transport) : transport_(&transport) {}

  void start(const http::Request& request, std::chrono::milliseconds time_left, std::uint64_t tag) override {
    started_.push_back({request, time_left, tag});
  }

  std::vector<Ended> wait() override {
    // With nothing started it returns an empty list at once instead of blocking.
    if (started_.empty()) return {};
    Started hop = std::move(started_.front());
    started_.pop_front();
    Ended ended{hop.tag, std::nullopt, std::nullopt};
    try {
      ended.response = transport_->take(hop.request, hop.time_left, false, true);
    } catch (const Error& e) {
      // A failed hop comes back under its tag like an answered one, so it does not stop the hops
      // still queued.
      ended.error = e;
    }
    return {std::move(ended)};
  }

 private:
  struct Started {
    http::Request request;
    std::chrono::milliseconds time_left;
    std::uint64_t tag;
  };
  ScriptedTransport* transport_;
  std::deque<Started> started_;
};

}  // namespace

void ScriptedTransport::answer(Script& script, const std::string& url, Answer answer) {
  script.answers[url].push_back(std::move(answer));
}

ScriptedTransport::Answer ScriptedTransport::redirect(long status, const std::string& location, http::Headers more) {
  Answer answer{status, {{"Location", location}}, "moved", std::nullopt};
  for (auto& header : more) answer.headers.push_back(std::move(header));
  return answer;
}

http::Response ScriptedTransport::take(const http::Request& request, std::chrono::milliseconds time_left, bool streamed,
                                       bool parallel) {
  // Recorded before the answer is looked up, so failed hops are in the record too.
  script_->hops.push_back({request, time_left, streamed, parallel});
  auto queue = script_->answers.find(request.url);
  // A URL that was never scripted and one whose answers are used up fail alike.
  if (queue == script_->answers.end() || queue->second.empty())
    throw http::policy::request_error(request, "Connection refused");
  Answer answer = std::move(queue->second.front());
  queue->second.pop_front();
  // The answer has already left the queue, so after a scripted failure followed by a 200, the
  // first hop throws and a second to the same URL gets the 200.
  if (answer.failure) throw http::policy::request_error(request, *answer.failure);
  // A body of exactly the limit passes: with a limit of 10, 10 bytes are returned and 11 fail.
  if (answer.body.size() > request.body_limit)
    throw http::policy::request_error(request, http::policy::body_too_large(request.body_limit));
  return http::Response{answer.status, request.url, std::move(answer.headers), std::move(answer.body)};
}

http::Response ScriptedTransport::exchange(const http::Request& request, std::chrono::milliseconds time_left) {
  return take(request, time_left, false, false);
}

http::Response ScriptedTransport::exchange_streamed(const http::Request& request, std::chrono::milliseconds time_left,
                                                    const HeadCheck& check, const BodyReader& read) {
  http::Response response = take(request, time_left, true, false);
  std::istringstream body(std::move(response.body));
  // Moving from a string leaves its content unspecified, so it is cleared: the check sees the
  // status and headers with an empty body, and so does the caller afterwards.
  response.body.clear();
  const Body use = check(response);
  // Noted before the body is read, so the decision stays on record even if the reader throws.
  script_->checks.push_back(use);
  if (use == Body::Read) read(response, body);
  return response;
}

// The limit on hops in flight is ignored, as the driver runs them one at a time.
std::unique_ptr<http::Exchanges> ScriptedTransport::parallel(std::size_t) {
  return std::make_unique<ScriptedExchanges>(*this);
}

}  // namespace tidewell::testing
