#pragma once
// The account and working-directory settings (user name, password, working directory),
// gathered once at start-up from the environment, the .env file, the credential store or
// the terminal.

#include <string>

namespace tidewell::env {

struct Env {
  std::string username;
  std::string password;
  std::string working_path;
};

// Loads .env, then takes each of CHURCH_USERNAME, CHURCH_PASSWORD and WORKING_PATH from the
// environment, the credential store (password only) or a terminal prompt, offering to keep
// what was typed. May append to ./.env, store the password in the credential store and
// create ./rm_working_path. Throws Error when a prompt cannot be shown or read, when the
// current directory is unknown (and needed), or when .env cannot be appended to.
Env check_vars();

// Asks whether `name`=`value` should be kept; on "Yes" appends "name=value\n" to ./.env.
// Throws Error when the prompt fails or .env cannot be opened or written.
void save_var(const std::string& name, const std::string& value);

}  // namespace tidewell::env
