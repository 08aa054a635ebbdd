#include "sys/http_multi.hpp"

#include <chrono>
#include <string>

#include "sys/curl/http_hop.hpp"

namespace tidewell::http {

// One slot for a request in flight. Its easy handle is set up once and reused by the
// requests that take the slot after it.
struct Multi::Transfer {
  CURL* curl = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool busy = false;
  std::uint64_t tag = 0;
  Request request;  // the current hop of the chain
  std::optional<detail::Chain> chain;
  std::chrono::steady_clock::time_point deadline;
  detail::Hop hop;

  ~Transfer() {
    if (curl) curl_easy_cleanup(curl);
  }
};

struct Multi::Handle {
  CURLM* multi = nullptr;

  ~Handle() {
    if (multi) curl_multi_cleanup(multi);
  }
};

Multi::Multi(Client& client, std::size_t max_in_flight)
    : client_(&client), max_in_flight_(max_in_flight == 0 ? 1 : max_in_flight), multi_(std::make_unique<Handle>()) {
  CURLM* multi = multi_->multi = curl_multi_init();
  if (!multi) throw Error("libcurl could not create a multi handle");
  const long limit = static_cast<long>(max_in_flight_);
  for (auto [option, value] : {std::pair{CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX}},
                               std::pair{CURLMOPT_MAX_HOST_CONNECTIONS, limit},
                               std::pair{CURLMOPT_MAX_TOTAL_CONNECTIONS, limit},
                               std::pair{CURLMOPT_MAXCONNECTS, limit}}) {
    CURLMcode rc = curl_multi_setopt(multi, option, value);
    if (rc != CURLM_OK) {
      throw Error(std::string("libcurl refused a setting: ") + curl_multi_strerror(rc));
    }
  }
}

Multi::~Multi() {
  for (auto& transfer : transfers_) {
    if (transfer->busy) curl_multi_remove_handle(multi_->multi, transfer->curl);
  }
  transfers_.clear();  // easy handles go before the multi handle
}

void Multi::start(const Request& request, std::uint64_t tag) {
  detail::check_request(request);
  Transfer* slot = nullptr;
  for (auto& transfer : transfers_) {
    if (!transfer->busy) {
      slot = transfer.get();
      break;
    }
  }
  if (!slot) {
    auto transfer = std::make_unique<Transfer>();
    transfer->curl = curl_easy_init();
    if (!transfer->curl) throw Error("libcurl could not create a handle");
    detail::setup_handle(transfer->curl, transfer->error_buffer, client_->trust());
    // Wait for a connection that may multiplex rather than open one more beside it.
    curl_easy_setopt(transfer->curl, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(transfer->curl, CURLOPT_PRIVATE, transfer.get());
    slot = transfer.get();
    transfers_.push_back(std::move(transfer));
  }
  slot->tag = tag;
  slot->request = request;
  slot->chain.emplace(request);
  slot->deadline = std::chrono::steady_clock::now() + client_->time_limit();
  begin_hop(*slot);
  slot->busy = true;
  ++in_flight_;
}

void Multi::begin_hop(Transfer& transfer) {
  transfer.hop = detail::Hop{};
  transfer.error_buffer[0] = '\0';
  detail::prepare_hop(transfer.curl, transfer.request, client_->jar(), transfer.hop, transfer.deadline);
  CURLMcode rc = curl_multi_add_handle(multi_->multi, transfer.curl);
  if (rc != CURLM_OK) {
    curl_easy_setopt(transfer.curl, CURLOPT_HTTPHEADER, nullptr);
    throw Error(std::string("libcurl could not start a request: ") + curl_multi_strerror(rc));
  }
}

void Multi::release(Transfer& transfer) {
  transfer.busy = false;
  transfer.hop = detail::Hop{};
  --in_flight_;
}

std::vector<Multi::Outcome> Multi::wait() {
  std::vector<Outcome> ended;
  while (in_flight_ > 0) {
    int running = 0;
    CURLMcode rc = curl_multi_perform(multi_->multi, &running);
    if (rc != CURLM_OK) throw Error(std::string("libcurl could not drive the requests: ") + curl_multi_strerror(rc));

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_->multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* curl = message->easy_handle;
      const CURLcode result = message->data.result;  // read before the handle is removed
      Transfer* transfer = nullptr;
      curl_easy_getinfo(curl, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
      curl_multi_remove_handle(multi_->multi, curl);
      Outcome outcome{transfer->tag, std::nullopt, std::nullopt};
      try {
        Response response = detail::finish_hop(curl, result, transfer->request, client_->jar(), transfer->hop,
                                               transfer->error_buffer, client_->trust());
        if (auto next = detail::next_hop(transfer->request, response, *transfer->chain, client_->log())) {
          transfer->request = std::move(*next);
          begin_hop(*transfer);
          continue;  // still in flight
        }
        outcome.response = std::move(response);
      } catch (const Error& e) {
        outcome.error = e;
      }
      release(*transfer);
      ended.push_back(std::move(outcome));
    }
    if (!ended.empty()) return ended;

    rc = curl_multi_poll(multi_->multi, nullptr, 0, 1000, nullptr);
    if (rc != CURLM_OK) throw Error(std::string("libcurl could not wait for the requests: ") + curl_multi_strerror(rc));
  }
  return ended;
}

}  // namespace tidewell::http
