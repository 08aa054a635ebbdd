#pragma once
// The account and working-directory settings (user name, password, working directory),
// gathered once at start-up from the environment, the .env file, the credential store or
// the terminal.

#include <cstddef>
#include <optional>
#include <string>

namespace tidewell::env {

struct Env {
  std::string username;
  std::string password;
  std::string working_path;
  // TIDEWELL_PARALLEL_REQUESTS: how many timeline requests may be in flight at once.
  std::size_t parallel_requests = 1;
};

// Loads .env, reads TIDEWELL_PARALLEL_REQUESTS, then takes each of CHURCH_USERNAME,
// CHURCH_PASSWORD and WORKING_PATH from the environment, the credential store (password only)
// or a terminal prompt, offering to keep what was typed. May append to ./.env, store the password in the credential store and
// create ./rm_working_path. Throws Error when TIDEWELL_PARALLEL_REQUESTS is refused, a prompt
// cannot be shown or read, when the
// current directory is unknown (and needed), or when .env cannot be appended to.
Env check_vars();

// The value of TIDEWELL_PARALLEL_REQUESTS: 1 when unset, else a whole number from 1 to 16
// written in decimal digits only. Throws Error naming the setting and the value otherwise.
std::size_t parse_parallel_requests(const std::optional<std::string>& value);

// Asks whether `name`=`value` should be kept; on "Yes" appends "name=value\n" to ./.env.
// Throws Error when the prompt fails or .env cannot be opened or written.
void save_var(const std::string& name, const std::string& value);

}  // namespace tidewell::env
