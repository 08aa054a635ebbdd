#include "bridge/bridge.hpp"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "bridge/message_splitter.hpp"

namespace tidewell::velloc {

// ---- Message ----------------------------------------------------------------------------

namespace {

// The three members of a parsed message. Throws Error when one is missing, null or not a
// string.
Message read_members(const json::Json& object) {
  return Message{json::required_string(object, "sender"), json::required_string(object, "content"),
                 json::required_string(object, "chat_id")};
}

}  // namespace

std::optional<Message> Message::parse(std::string_view text) {
  using nlohmann::json;
  // The parser keeps the last of two equal keys; a message that names a member twice is
  // refused instead, so remember the top-level keys while parsing.
  bool top_is_object = false;
  bool duplicate = false;
  std::set<std::string> keys;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 0 && event == json::parse_event_t::object_start) top_is_object = true;
    if (top_is_object && depth == 1 && event == json::parse_event_t::key) {
      if (!keys.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object() || duplicate) return std::nullopt;
  try {
    return read_members(value);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string debug_quote(std::string_view text) { return json::debug_quote(text); }

std::string Message::debug() const {
  return "Message { sender: " + debug_quote(sender) + ", content: " + debug_quote(content) +
         ", chat_id: " + debug_quote(chat_id) + " }";
}

// ---- The bridge ---------------------------------------------------------------------------

namespace {

constexpr std::size_t kBufferSize = 8192;

// The console watcher: a thread that prints the hint, waits for one line (or the end of the
// input) and then hands how the wait ended to `on_end`, which posts the stop to the bridge's
// loop. Destroying the watcher calls off a wait still going on and joins the thread, so it
// never outlives the bridge; `on_end` is not called for a wait called off.
class ConsoleWatcher {
 public:
  template <typename OnEnd>
  ConsoleWatcher(console::Console& terminal, OnEnd on_end) : wait_(terminal.line_wait()) {
    thread_ = std::thread([this, &terminal, on_end] {
      terminal.write(console::Stream::Output, "Press 'q' and then enter to disconnect from Velloc gracefully.\n");
      const console::LineWait::Ended ended = wait_->wait();
      if (ended != console::LineWait::Ended::Cancelled) on_end(ended);
    });
  }

  ~ConsoleWatcher() {
    wait_->cancel();
    thread_.join();
  }

  ConsoleWatcher(const ConsoleWatcher&) = delete;
  ConsoleWatcher& operator=(const ConsoleWatcher&) = delete;

 private:
  std::unique_ptr<console::LineWait> wait_;
  std::thread thread_;
};

// Splits "host:port" at the last colon; a host in brackets ("[::1]:8011") loses them.
// Throws Error when there is no colon or the port is not a decimal number up to 65535.
std::pair<std::string, std::string> split_address(const std::string& address) {
  auto fail = [&](const std::string& cause) {
    return Error("Could not resolve the Velloc address \"" + address + "\"", {cause});
  };
  auto colon = address.rfind(':');
  if (colon == std::string::npos) throw fail("invalid socket address");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::optional<std::uint64_t> number = port.size() <= 5 ? text::parse_decimal(port) : std::nullopt;
  if (!number || *number > 65535) throw fail("invalid port value");
  return {host, port};
}

// Whether a connection attempt ended with the socket connected or was called off by the stop.
enum class Attempt { Connected, Stopped };

// Resolves `address` and connects `socket` to the first resolved address that accepts within
// `limit`, running `io` meanwhile through `run_until` (which returns whether the stop came that
// calls off an attempt).
// Returns Attempt::Stopped, the socket closed, as soon as the stop comes. Throws Error naming
// the address and the cause of the last failure ("Connection timed out" for an address that
// left the connection unanswered for `limit`). Leaves no handler of its own pending.
template <typename RunUntil>
Attempt connect(asio::io_context& io, asio::ip::tcp::socket& socket, const std::string& address,
                std::chrono::milliseconds limit, RunUntil run_until) {
  auto [host, port] = split_address(address);
  asio::ip::tcp::resolver resolver(io);
  asio::error_code ec;
  auto endpoints = resolver.resolve(host, port, asio::ip::resolver_base::numeric_service, ec);
  if (ec) throw Error("Could not resolve the Velloc address \"" + address + "\"", {ec.message()});
  if (endpoints.empty())
    throw Error("Could not resolve the Velloc address \"" + address + "\"", {"could not resolve to any address"});
  asio::error_code ignored;
  asio::steady_timer limit_timer(io);
  for (const auto& entry : endpoints) {
    socket.close(ignored);
    bool connect_done = false;
    bool limit_done = false;
    bool timed_out = false;
    socket.async_connect(entry.endpoint(), [&](const asio::error_code& result) {
      connect_done = true;
      ec = result;
    });
    limit_timer.expires_after(limit);
    limit_timer.async_wait([&](const asio::error_code& result) {
      limit_done = true;
      if (result || connect_done) return;  // called off, or too late to matter
      timed_out = true;
      asio::error_code unused;
      socket.close(unused);  // ends the attempt with operation_aborted
    });
    const bool stopped = run_until(connect_done);
    // Both handlers have run before their flags go out of scope.
    if (stopped) socket.close(ignored);
    limit_timer.cancel();
    while (!connect_done || !limit_done) io.run_one();
    if (stopped) {
      socket.close(ignored);
      return Attempt::Stopped;
    }
    if (timed_out) ec = asio::error::timed_out;
    if (!ec) return Attempt::Connected;
  }
  socket.close(ignored);
  throw Error("Could not connect to Velloc at " + address, {ec.message()});
}

}  // namespace

std::chrono::milliseconds Backoff::next() {
  const std::chrono::milliseconds pause = next_;
  next_ = std::min(next_ * 2, pacing_.longest_pause);
  return std::min(pause, pacing_.longest_pause);
}

namespace {

// Whether a note last written at `last` may be written again at `now`. A clock that went
// backwards also lets it through, so notes never stop for good.
bool note_due(const std::optional<clock::Instant>& last, clock::Instant now) {
  return !last || now - *last >= kNoteInterval || now < *last;
}

// The error lines of lost connections: at most one per kNoteInterval; the next line shown
// counts the ones held back since the last.
class LostConnectionLines {
 public:
  explicit LostConnectionLines(const clock::Clock& clock) : clock_(clock) {}

  void report(const std::string& line) {
    const clock::Instant now = clock_.now();
    if (!note_due(last_, now)) {
      ++held_back_;
      return;
    }
    if (held_back_ == 0) {
      log::velloc().error(line);
    } else {
      log::velloc().error("{} ({} more lost connection{} not shown)", line, held_back_, held_back_ == 1 ? "" : "s");
    }
    last_ = now;
    held_back_ = 0;
  }

 private:
  const clock::Clock& clock_;
  std::optional<clock::Instant> last_;
  std::uint64_t held_back_ = 0;
};

}  // namespace

void run(const config::Config& config, const Console& console, Pacing pacing) {
  console::Console& terminal = console.terminal ? *console.terminal : console::standard();
  asio::io_context io;
  // The loop waits for the relay, a pause or the stop; it never runs out of work meanwhile.
  auto keep_running = asio::make_work_guard(io);
  asio::ip::tcp::socket socket(io);
  asio::steady_timer pause_timer(io);
  std::array<char, kBufferSize> buffer;
  bool stopped = false;          // by the line, the end of the input or a failure to read it
  bool stopped_by_line = false;  // by the line alone, which also calls off a connection attempt

  // Declared after everything its thread could touch, so it is called off and joined first.
  ConsoleWatcher watcher(terminal, [&io, &stopped, &stopped_by_line](console::LineWait::Ended ended) {
    asio::post(io, [&stopped, &stopped_by_line, ended] {
      stopped = true;
      stopped_by_line = ended == console::LineWait::Ended::Line;
    });
  });

  const clock::Clock& clock = console.clock ? *console.clock : clock::system();
  // The address comes from the configuration file, which may have been edited by hand: a
  // host:port is shown whole, anything far longer cut short.
  constexpr std::size_t kShownAddress = 300;
  const std::string address = text::excerpt(config.velloc_socket, kShownAddress);
  MessageSplitter splitter;
  Backoff backoff(pacing);
  LostConnectionLines lost(clock);
  bool first_connection = true;
  std::optional<clock::Instant> last_note;

  // Runs the context until `done` or a stop; returns whether stopped.
  auto run_until = [&](const bool& done) {
    while (!done && !stopped) io.run_one();
    return stopped;
  };
  // The same for a connection attempt, which only the line calls off: the end of the input lets
  // it end first, so that a relay that takes no connection is still an error.
  auto run_until_line = [&](const bool& done) {
    while (!done && !stopped_by_line) io.run_one();
    return stopped_by_line;
  };
  auto disconnect = [&] {
    log::velloc().info("Disconnecting from Velloc...");
    asio::error_code ignored;
    socket.close(ignored);
  };

  for (;;) {
    if (connect(io, socket, config.velloc_socket, pacing.connect_limit, run_until_line) == Attempt::Stopped) {
      disconnect();
      return;
    }
    const clock::Instant now = clock.now();
    if (first_connection) {
      terminal.write(console::Stream::Error,
                     "Connected to Velloc at " + address + " (set TIDEWELL_LOG=info to see each message)\n");
      first_connection = false;
    } else if (note_due(last_note, now)) {
      terminal.write(console::Stream::Error, "Reconnected to Velloc at " + address + "\n");
      last_note = now;
    }
    splitter.clear();  // a new connection is a new stream
    bool connected = true;
    while (connected) {
      bool read_done = false;
      asio::error_code read_error;
      std::size_t read_size = 0;
      socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& ec, std::size_t n) {
        read_done = true;
        read_error = ec;
        read_size = n;
      });
      if (run_until(read_done)) {
        disconnect();
        return;
      }
      if (read_error == asio::error::would_block || read_error == asio::error::try_again) continue;
      if (read_error == asio::error::eof || (!read_error && read_size == 0)) {
        lost.report("Velloc stopped sending data!");
        connected = false;
      } else if (read_error) {
        lost.report("Error receiving data from Velloc! " + read_error.message());
        connected = false;
      } else {
        std::vector<std::string> values;
        if (splitter.feed(std::string_view(buffer.data(), read_size), values) == MessageSplitter::Fed::NotUtf8) {
          lost.report("Recieved a non-utf8 vector from Velloc");
          connected = false;
        }
        // Anything that is not a message is dropped without a word, as the relay may send
        // other things.
        for (const std::string& value : values) {
          if (auto message = Message::parse(value)) {
            log::velloc().info("Recieved message from Velloc: " + message->debug());
            backoff.reset();
          }
        }
      }
    }
    asio::error_code ignored;
    socket.close(ignored);

    bool paused = false;
    pause_timer.expires_after(backoff.next());
    pause_timer.async_wait([&](const asio::error_code&) { paused = true; });
    if (run_until(paused)) {
      disconnect();
      return;
    }
  }
}

void main(const std::optional<config::Config>& stored, config::PeopleSource& people, const workspace::Workspace& work,
          const clock::Clock& clock, console::Console& terminal) {
  log::velloc().info("Connecting to Velloc...");
  const config::Config config = stored ? *stored : config::Config::force_load(people, work, clock, terminal);
  run(config, Console{&terminal, nullptr});
}

}  // namespace tidewell::velloc
