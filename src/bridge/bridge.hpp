#pragma once
// The chat bridge: a receive-only TCP connection to the Velloc relay that logs each chat
// message it forwards, reconnects when the relay drops it, and ends on a console line.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/config.hpp"
#include "sys/clock.hpp"
#include "sys/console.hpp"

namespace tidewell::velloc {

// One chat message as the relay sends it.
struct Message {
  std::string sender;
  std::string content;
  std::string chat_id;

  bool operator==(const Message&) const = default;

  // Parses `text` as one JSON object, optionally surrounded by white space, with the string
  // members "sender", "content" and "chat_id" (any order, other members ignored). Returns
  // nothing when the text is anything else: not JSON, trailing data, not an object, a member
  // missing, given twice or not a string.
  static std::optional<Message> parse(std::string_view text);

  // `Message { sender: "..", content: "..", chat_id: ".." }`, each value quoted with
  // backslash escapes (\" \\ \n \r \t \0, \u{hex} for other control characters).
  std::string debug() const;
};

// Returns `text` as a double-quoted string with the escapes Message::debug uses.
std::string debug_quote(std::string_view text);

// Where the console watcher writes its hint (standard output) and waits for its line (standard
// input), and where the bridge says that it has connected (standard error).
struct Console {
  console::Console* terminal = nullptr;  // nullptr: console::standard()
  const clock::Clock* clock = nullptr;   // paces the notes of lost connections; nullptr: the system clock
};

// Of the notes a lost connection brings (its error line, the "Reconnected" status line), at
// most one of each kind is written per this interval, however often the relay drops.
inline constexpr std::chrono::seconds kNoteInterval{1};

// How long the bridge waits before connecting again after a lost connection, and how long it
// waits for one address of the relay to take a connection.
struct Pacing {
  std::chrono::milliseconds first_pause{100};
  std::chrono::milliseconds longest_pause{5000};
  std::chrono::milliseconds connect_limit{10000};
};

// The pauses between reconnections: first_pause after a lost connection, twice the previous
// one after each further loss up to longest_pause, and first_pause again once a message has
// been received.
class Backoff {
 public:
  explicit Backoff(Pacing pacing = {}) : pacing_(pacing), next_(pacing.first_pause) {}
  // Returns the pause to wait now and doubles the next one (at most longest_pause).
  std::chrono::milliseconds next();
  // Makes the next pause first_pause again.
  void reset() { next_ = pacing_.first_pause; }

 private:
  Pacing pacing_;
  std::chrono::milliseconds next_;
};

// Runs the bridge with `config` once the configuration is at hand: starts the console
// watcher (one line on the console's standard output, then a wait for one line on its standard
// input, nothing after that line taken), then
// connects to config.velloc_socket and logs every message until the watcher's line arrives
// (or its input ends or fails). The relay's bytes are read as a stream of JSON objects
// (velloc/message_splitter), so a message may arrive in several reads and several in one.
// A lost connection (the relay closed it, a read error, bytes that are not UTF-8) is logged
// as an error, at most once per kNoteInterval (a line shown after others were held back
// says how many), and followed by a new connection after a pause from `pacing` (Backoff);
// the stop line is heeded during the pause and while connecting too. The end of the input, or a
// failure to read it, stops the bridge as the line does, but lets a connection attempt under
// way end first (a relay that takes no connection is then still an error). Each resolved
// address is given pacing.connect_limit to take the connection.
// Writes one line on the console's standard error on the first connection ("Connected to Velloc at
// <address> (set TIDEWELL_LOG=info to see each message)") and "Reconnected to Velloc at
// <address>" after a loss, at most once per kNoteInterval.
// Returns after "Disconnecting from Velloc..." when stopped. Throws Error when the address
// does not resolve or no resolved address accepts a connection in time ("Connection timed
// out" as the cause when the last one left it unanswered), on the first connection or a later
// one. The watcher thread is called off and joined before this returns or throws.
void run(const config::Config& config, const Console& console = {}, Pacing pacing = {});

// The `velloc` command: logs "Connecting to Velloc...", takes a copy of `stored` (or, when
// there is none, Config::force_load with `people`, `work`, `clock` and `terminal`; `stored` is
// not changed) and runs the bridge on `terminal`. Returns when the user stopped it.
// Throws Error from force_load or from run().
void main(const std::optional<config::Config>& stored, config::PeopleSource& people, const workspace::Workspace& work,
          const clock::Clock& clock, console::Console& terminal = console::standard());

}  // namespace tidewell::velloc
