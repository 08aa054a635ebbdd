#pragma once
// The chat bridge's configuration: the record, its default, the file "velloc_config.json"
// in the working directory, and the loads and interactive setup built on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/persons.hpp"
#include "sys/clock.hpp"
#include "store/workspace.hpp"
#include "sys/console.hpp"

namespace tidewell::velloc::config {

// What the setup needs of the referral service: the people list, whose zones it asks about.
// Throws Error when the list cannot be had.
class PeopleSource {
 public:
  virtual ~PeopleSource() = default;
  virtual std::vector<persons::Person> get_cached_people_list() = 0;
};

struct Config {
  std::int64_t last_transfer_start = 0;                       // seconds since the epoch
  std::unordered_map<std::uint64_t, std::string> zone_chats;  // zone id -> chat id
  std::string velloc_socket;                                  // "host:port"
  std::string name;

  bool operator==(const Config&) const = default;

  // last_transfer_start = the clock's now in whole seconds since the epoch, no chats,
  // "127.0.0.1:8011", "Velloc".
  static Config make_default(const clock::Clock& clock = clock::system());

  // Returns nothing when "velloc_config.json" does not exist in the working directory,
  // the record when it reads. Throws Error when the file exists but cannot be read (a
  // folder, say) or parsed: the message names the file and says that removing it lets
  // `tidewell settings` write a new one; the causes name the member at fault.
  static std::optional<Config> potential_load(const workspace::Workspace& work);

  // Reads and parses the file in the working directory. Throws Error as potential_load()
  // does, and also when the file does not exist.
  static Config read_file(const workspace::Workspace& work);
  // Parses the file's text, in time linear in its length, keeping nothing of other members.
  // Throws Error naming the problem (not JSON, nested deeper than json::kMaxDepth, a missing,
  // repeated or wrongly typed member, a zone key that is not a decimal u64).
  static Config parse(const std::string& text);
  // The compact file text, members in order, no final newline.
  std::string serialize() const;
  // Replaces the file as a whole through the atomic writer. Throws Error "Could not ..."
  // naming the file when writing fails; the old file is then left as it was.
  void write_file(const workspace::Workspace& work) const;

  // Asks the user, on the terminal of `terminal`, for each zone's chat id (zones from `people`'s list), the
  // transfer start date and the relay address (again, saying the expected form on standard
  // output, until is_relay_address() accepts it), then writes the file in the working
  // directory. Changes `config` in place. Throws Error when the people list, a prompt or the
  // write fails, and before anything is fetched or asked when standard input or standard
  // error is not a terminal.
  static void update(Config& config, PeopleSource& people, const workspace::Workspace& work,
                     console::Console& terminal = console::standard());
  // Returns the record stored in the working directory; when there is no file, runs
  // update() on make_default(clock) and returns the record read back from the file it wrote.
  // Throws Error as update() does.
  static Config force_load(PeopleSource& people, const workspace::Workspace& work, const clock::Clock& clock,
                           console::Console& terminal = console::standard());
};

// Reads a transfer start date typed as year-month-day (a year of one to four digits, possibly
// preceded by "-"; month and day of one or two digits) and returns the seconds from the epoch
// to its midnight UTC, negative before 1970; nothing when it is not a real calendar date
// (2024-02-30 is refused, 2024-02-29 accepted).
std::optional<std::int64_t> parse_transfer_date(std::string_view text);

// Whether `address` names a relay as the bridge connects to it: a host (a name, an IPv4
// address, or an IPv6 address, in brackets or not), ":" and a port from 1 to 65535 in decimal
// digits; the split is at the last colon. The host is not resolved. Never throws.
bool is_relay_address(std::string_view address);

// The UTC calendar date of `seconds` since the epoch as "YYYY-MM-DD" ("-YYYY-MM-DD" before
// year 0), the form parse_transfer_date() reads back; "1970-01-01" when the date lies outside
// the years -9999 to 9999.
std::string transfer_date_text(std::int64_t seconds);

}  // namespace tidewell::velloc::config
