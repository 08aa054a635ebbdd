// Several hops in flight on libcurl's multi interface.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/curl/http_hop.hpp"

namespace tidewell::http::detail {
namespace {

// One slot for a hop in flight. Its easy handle is set up once and reused by the hops that
// take the slot after it.
struct Transfer {
  CURL* curl = nullptr;
  // libcurl keeps the address of this buffer, as it does that of the slot itself, so a slot must
  // stay where it was created.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // True from the moment the handle joins the multi handle until wait() has taken it out again; a
  // slot that is not busy may be reused.
  bool busy = false;
  std::uint64_t tag = 0;
  Request request;  // the hop, kept here for as long as libcurl sends it
  Hop hop;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// Hops go in through start() and come out of wait(), matched by the caller's tag. Slots are kept
// after a hop ends, so later hops reuse their handles.
class CurlExchanges : public Exchanges {
 public:
  CurlExchanges(const Certificates& certificates, std::size_t max_in_flight, std::stop_token stop)
      : certificates_(certificates), max_in_flight_(max_in_flight == 0 ? 1 : max_in_flight), stop_(std::move(stop)) {
    init_libcurl();
    multi_ = curl_multi_init();
    if (!multi_) throw Error("libcurl could not create a multi handle");
    // libcurl reads a connection limit of 0 as no limit, which is why a max_in_flight of 0 was
    // raised to 1. The limit holds for connections; start() does not check it against the number
    // of slots.
    const long limit = static_cast<long>(max_in_flight_);
    for (auto [option, value] :
         {std::pair{CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX}}, std::pair{CURLMOPT_MAX_HOST_CONNECTIONS, limit},
          std::pair{CURLMOPT_MAX_TOTAL_CONNECTIONS, limit}, std::pair{CURLMOPT_MAXCONNECTS, limit}}) {
      CURLMcode rc = curl_multi_setopt(multi_, option, value);
      if (rc != CURLM_OK) {
        // A constructor that throws gets no destructor call, so the multi handle has to be freed
        // here.
        curl_multi_cleanup(multi_);
        throw Error(std::string("libcurl refused a setting: ") + curl_multi_strerror(rc));
      }
    }
    // A stop asked for while the transfers wait wakes them at once.
    wake_on_stop_.emplace(stop_, [multi = multi_] { curl_multi_wakeup(multi); });
  }

  ~CurlExchanges() override {
    // Destroying the stop callback waits for one running on another thread, so no wakeup can reach
    // the multi handle after it is freed below.
    wake_on_stop_.reset();
    for (auto& transfer : transfers_) {
      if (transfer->busy) curl_multi_remove_handle(multi_, transfer->curl);
    }
    transfers_.clear();  // easy handles go before the multi handle
    curl_multi_cleanup(multi_);
  }
  CurlExchanges(const CurlExchanges&) = delete;
  CurlExchanges& operator=(const CurlExchanges&) = delete;

  void start(const Request& request, std::chrono::milliseconds time_left, std::uint64_t tag) override {
    Transfer* slot = nullptr;
    for (auto& transfer : transfers_) {
      if (!transfer->busy) {
        slot = transfer.get();
        break;
      }
    }
    if (!slot) {
      // Until push_back this local pointer owns the slot, so a throw from setup_handle still frees
      // the easy handle.
      auto transfer = std::make_unique<Transfer>();
      transfer->curl = curl_easy_init();
      if (!transfer->curl) throw Error("libcurl could not create a handle");
      setup_handle(transfer->curl, transfer->error_buffer, certificates_, stop_);
      // Wait for a connection that may multiplex rather than open one more beside it.
      curl_easy_setopt(transfer->curl, CURLOPT_PIPEWAIT, 1L);
      // wait() gets only an easy handle back from libcurl and finds its slot through this pointer.
      curl_easy_setopt(transfer->curl, CURLOPT_PRIVATE, transfer.get());
      slot = transfer.get();
      transfers_.push_back(std::move(transfer));
    }
    slot->tag = tag;
    // The hop runs on after start() returns, so it works from the slot's own copy of the request.
    slot->request = request;
    slot->hop = Hop{};
    // Text left by the slot's previous hop could otherwise be reported as the cause of this one's
    // failure.
    slot->error_buffer[0] = '\0';
    prepare_hop(slot->curl, slot->request, time_left, slot->hop);
    CURLMcode rc = curl_multi_add_handle(multi_, slot->curl);
    if (rc != CURLM_OK) {
      // The hop owns the header list, so the handle must let go of it before the hop is replaced.
      curl_easy_setopt(slot->curl, CURLOPT_HTTPHEADER, nullptr);
      slot->hop = Hop{};
      throw Error(std::string("libcurl could not start a request: ") + curl_multi_strerror(rc));
    }
    slot->busy = true;
    ++in_flight_;
  }

  std::vector<Ended> wait() override {
    std::vector<Ended> ended;
    // The result is empty when nothing is in flight or a stop was requested; hops cut off by a
    // stop may still be busy, and the destructor detaches them.
    while (in_flight_ > 0 && !stop_.stop_requested()) {
      int running = 0;
      CURLMcode rc = curl_multi_perform(multi_, &running);
      if (rc != CURLM_OK) throw Error(std::string("libcurl could not drive the requests: ") + curl_multi_strerror(rc));

      int queued = 0;
      // Takes every hop that has finished by now, so one call may return several.
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* curl = message->easy_handle;
        const CURLcode result = message->data.result;  // read before the handle is removed
        Transfer* transfer = nullptr;
        curl_easy_getinfo(curl, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
        curl_multi_remove_handle(multi_, curl);
        Ended outcome{transfer->tag, std::nullopt, std::nullopt};
        try {
          outcome.response =
              finish_hop(curl, result, transfer->request, transfer->hop, transfer->error_buffer, certificates_);
        } catch (const Error& e) {
          // A failed hop becomes an outcome of its own, so the others in flight carry on.
          outcome.error = e;
        }
        transfer->busy = false;
        transfer->hop = Hop{};
        --in_flight_;
        ended.push_back(std::move(outcome));
      }
      if (!ended.empty()) return ended;

      // Sleeps for at most 1000 ms, less when a socket is ready, a libcurl timer is due or the
      // stop callback wakes it; the loop then checks for a stop again.
      rc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      if (rc != CURLM_OK)
        throw Error(std::string("libcurl could not wait for the requests: ") + curl_multi_strerror(rc));
    }
    return ended;
  }

 private:
  Certificates certificates_;
  std::size_t max_in_flight_;
  // The easy handles are set up with this member, not the constructor's parameter, because it has
  // to outlive them.
  std::stop_token stop_;
  std::size_t in_flight_ = 0;
  CURLM* multi_ = nullptr;
  std::optional<std::stop_callback<std::function<void()>>> wake_on_stop_;
  std::vector<std::unique_ptr<Transfer>> transfers_;
};

}  // namespace

std::unique_ptr<Exchanges> make_exchanges(const Certificates& certificates, std::size_t max_in_flight,
                                          std::stop_token stop) {
  return std::make_unique<CurlExchanges>(certificates, max_in_flight, std::move(stop));
}

}  // namespace tidewell::http::detail
