#include "lib/http_multi.hpp"

#include <utility>

namespace tidewell::http {

Multi::Multi(Client& client, std::size_t max_in_flight)
    : client_(&client),
      max_in_flight_(max_in_flight == 0 ? 1 : max_in_flight),
      exchanges_(client.transport().parallel(max_in_flight_)) {}

Multi::~Multi() = default;

void Multi::start_hop(std::uint64_t key, const InFlight& flight) {
  exchanges_->start(policy::with_cookies(flight.current, client_->jar()),
                    policy::time_left(flight.current, flight.chain), key);
}

void Multi::start(const Request& request, std::uint64_t tag) {
  policy::check_request(request);
  InFlight flight{tag, request, policy::Chain(request, client_->time_limit())};
  const std::uint64_t key = next_key_++;
  start_hop(key, flight);
  flights_.emplace(key, std::move(flight));
}

std::vector<Multi::Outcome> Multi::wait() {
  std::vector<Outcome> ended;
  while (ended.empty() && !flights_.empty()) {
    client_->throw_if_stopped();
    for (Exchanges::Ended& hop : exchanges_->wait()) {
      auto it = flights_.find(hop.tag);
      if (it == flights_.end()) continue;
      InFlight& flight = it->second;
      Outcome outcome{flight.tag, std::nullopt, std::move(hop.error)};
      if (hop.response) {
        try {
          policy::store_cookies(*hop.response, client_->jar());
          if (auto next = policy::next_hop(flight.current, *hop.response, flight.chain, client_->log())) {
            flight.current = std::move(*next);
            start_hop(it->first, flight);
            continue;  // still in flight
          }
          outcome.response = std::move(hop.response);
        } catch (const Error& e) {
          outcome.error = e;
        }
      }
      flights_.erase(it);
      ended.push_back(std::move(outcome));
    }
  }
  return ended;
}

}  // namespace tidewell::http
