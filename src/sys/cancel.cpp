// The cancellation seam's portable part: what a Listener does with a request, the same on
// every platform (sys/<platform>/cancel.cpp delivers the requests).
#include "sys/cancel.hpp"

namespace tidewell::cancel {

std::optional<Request> Listener::request() const {
  const int first = first_.load();
  if (first < 0) return std::nullopt;
  return static_cast<Request>(first);
}

void Listener::asked(Request request) {
  int none = -1;
  first_.compare_exchange_strong(none, static_cast<int>(request));
  requested_.store(true);
  stop_.request_stop();
  if (on_request_) on_request_();
}

}  // namespace tidewell::cancel
