#pragma once
// The account and working-directory settings (user name, password, working directory),
// gathered once at start-up from the environment, the .env file, the credential store or
// the terminal.

#include <cstddef>
#include <optional>
#include <string>

#include "settings.hpp"

namespace tidewell::env {

struct Env {
  std::string username;
  std::string password;
  std::string working_path;
  // TIDEWELL_PARALLEL_REQUESTS: how many timeline requests may be in flight at once.
  std::size_t parallel_requests = 1;
};

// Reads TIDEWELL_PARALLEL_REQUESTS from `settings`, then takes each of CHURCH_USERNAME,
// CHURCH_PASSWORD and WORKING_PATH from `settings` (read after the .env load; values that are
// not UTF-8 count as unset), the credential store (password only) or a terminal prompt, offering to keep
// what was typed (the password only when the credential store answered the look-up). A typed
// working directory starting with "~" or "~/" is taken against HOME; one that does not exist
// is offered to be created; one that cannot be used (not a folder, or one that someone other
// than the user may change: Workspace::refusal) is asked again and never saved. May append
// to ./.env (created 0600), store the password in the credential store, create
// ./rm_working_path and the typed folder (0700). Throws Error when TIDEWELL_PARALLEL_REQUESTS is refused (see
// parse_parallel_requests), when a prompt cannot be shown or read, when the current
// directory is unknown (and needed), when .env cannot be appended to, or when WORKING_PATH
// (from the environment or .env) is not a folder: "Could not use the working directory
// "<path>" given by WORKING_PATH" with the reason.
Env check_vars(const settings::Settings& settings);

// The value of TIDEWELL_PARALLEL_REQUESTS: 1 when unset, else a whole number from 1 to 16
// written in decimal digits only. Throws Error naming the setting and the value otherwise.
std::size_t parse_parallel_requests(const std::optional<std::string>& value);

// Asks whether `name`=`value` should be kept; on "Yes" appends the line to ./.env, quoted so
// that it reads back exactly (dotenv::append). A value with a line break is used for this run
// only. Throws Error when the prompt fails or .env cannot be opened or written.
void save_var(const std::string& name, const std::string& value);

}  // namespace tidewell::env
