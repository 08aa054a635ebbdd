#pragma once
// The account and working-directory settings (user name, password, working directory),
// gathered once at start-up from the environment, the .env file, the credential store or
// the terminal.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "sys/keyring.hpp"
#include "app/settings.hpp"

namespace tidewell::env {

// Where the password was found, for the message of a sign-in the identity provider refuses.
enum class PasswordSource { Environment, DotenvFile, CredentialStore, Typed };

struct PasswordOrigin {
  PasswordSource source = PasswordSource::Typed;
  std::filesystem::path dotenv_file;  // the .env file that gave it (DotenvFile only)
  bool kept = false;                  // typed, then kept in the credential store (Typed only)
};

struct Env {
  std::string username;
  std::string password;
  std::string working_path;
  // TIDEWELL_PARALLEL_REQUESTS: how many timeline requests may be in flight at once.
  std::size_t parallel_requests = 1;
  PasswordOrigin password_origin;
};

// Reads TIDEWELL_PARALLEL_REQUESTS from `settings`, then takes each of CHURCH_USERNAME,
// CHURCH_PASSWORD and WORKING_PATH from `settings` (read after the .env load; values that are
// not UTF-8 count as unset), `store` (password only) or a terminal prompt, offering to keep
// what was typed (the password only when the credential store answered the look-up). A typed
// working directory starting with "~" or "~/" is taken against HOME; one that does not exist
// is offered to be created; one that cannot be used (not a folder, or one that someone other
// than the user may change: Workspace::refusal) is asked again and never saved. May append
// to ./.env (created 0600), store the password in the credential store, create
// ./rm_working_path and the typed folder (0700). Throws Error when TIDEWELL_PARALLEL_REQUESTS is refused (see
// parse_parallel_requests), when a prompt cannot be shown or read, when the current
// directory is unknown (and needed), when .env cannot be appended to, or when WORKING_PATH
// (from the environment or .env) is not a folder, or is set but empty: "Could not use the working directory
// "<path>" given by WORKING_PATH" with the reason. A setting that is missing while standard
// input or standard error is not a terminal throws, before anything is asked, an Error that
// names the setting, the places looked (the environment, the .env file searched for, the
// credential store for the password) and how to give it. Records in the result where the
// password came from.
Env check_vars(const settings::Settings& settings, keyring::CredentialStore& store = keyring::system());

// Where `origin` says the password came from, as a phrase for a message: "the environment
// variable CHURCH_PASSWORD", "the CHURCH_PASSWORD line of "<file>"", "the credential store
// (its entry CHURCH_PASSWORD)" or "the password prompt" (with ", kept in the credential
// store since" when it was kept).
std::string describe(const PasswordOrigin& origin);

// What to do to give another password where `origin` says it came from, for the next start: a
// sentence ending in a full stop, to be shown after one that names the place (describe()).
// For a password kept in `store`, it says how to remove it there (its how_to_remove()).
std::string how_to_change(const PasswordOrigin& origin, const keyring::CredentialStore& store = keyring::system());

// Asks on the terminal for the password of the account at `domain`, hidden, twice, until both
// entries match and are not empty ("Error: the passwords don't match." on standard error
// otherwise). Throws Error when the prompt cannot be shown or read.
std::string ask_password(const std::string& domain);

// Offers to keep `password` in `store`, as the first start does: the question when a look-up
// found the store answering (`reached`), otherwise one line on standard error saying the
// password is used for this run only (also when the store then fails to keep it). Returns
// whether it was kept. Throws Error when the question cannot be shown or read.
bool offer_to_keep_password(const std::string& password, keyring::Store reached,
                            keyring::CredentialStore& store = keyring::system());

// Whether `store` answers now (a look-up of CHURCH_PASSWORD, whose secret is dropped). Never
// throws.
keyring::Store probe_credential_store(keyring::CredentialStore& store = keyring::system());

// The value of TIDEWELL_PARALLEL_REQUESTS: 1 when unset, else a whole number from 1 to 16
// written in decimal digits only. Throws Error naming the setting and the value otherwise.
std::size_t parse_parallel_requests(const std::optional<std::string>& value);

// Asks whether `name`=`value` should be kept; on "Yes" appends the line to ./.env, quoted so
// that it reads back exactly (dotenv::append). A value with a line break is used for this run
// only. Throws Error when the prompt fails or .env cannot be opened or written.
void save_var(const std::string& name, const std::string& value);

}  // namespace tidewell::env
