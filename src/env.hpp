#pragma once
// The account and working-directory settings (user name, password, working directory),
// gathered once at start-up from the environment, the .env file, the credential store or
// the terminal; and the contact-time file that lives in the working directory.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tidewell::env {

// Person id -> contact time in whole minutes.
using ContactTimes = std::unordered_map<std::string, std::uint64_t>;

struct Env {
  std::string username;
  std::string password;
  std::string working_path;

  // Reads "contact_times.csv" in the working directory. Returns an empty map when the file
  // does not exist. Lines are read tolerantly: CRLF like LF; the id runs to the first comma;
  // the number up to the next comma (or line end) must be an unsigned 64-bit decimal, an
  // optional leading '+' allowed; lines that do not read are skipped; the last line for an
  // id wins. Throws Error when the file exists but cannot be read (or is not UTF-8).
  ContactTimes load_contacts() const;

  // Replaces "contact_times.csv" with one "id,minutes\n" line per entry. Throws Error when
  // the file cannot be written.
  void save_contacts(const ContactTimes& contacts) const;
};

// Loads .env, then takes each of CHURCH_USERNAME, CHURCH_PASSWORD and WORKING_PATH from the
// environment, the credential store (password only) or a terminal prompt, offering to keep
// what was typed (the password only when the credential store answered the look-up). A typed
// working directory starting with "~" or "~/" is taken against HOME; one that does not exist
// is offered to be created; one that cannot be used is asked again and never saved. May
// append to ./.env, store the password in the credential store, create ./rm_working_path and
// the typed folder. Throws Error when a prompt cannot be shown or read, when the current
// directory is unknown (and needed), when .env cannot be appended to, or when WORKING_PATH
// (from the environment or .env) is not a folder: "Could not use the working directory
// "<path>" given by WORKING_PATH" with the reason.
Env check_vars();

// Asks whether `name`=`value` should be kept; on "Yes" appends the line to ./.env, quoted so
// that it reads back exactly (dotenv::append). A value with a line break is used for this run
// only. Throws Error when the prompt fails or .env cannot be opened or written.
void save_var(const std::string& name, const std::string& value);

}  // namespace tidewell::env
