#include "app/env.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "service/origins.hpp"
#include "lib/dotenv.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"
#include "sys/keyring.hpp"
#include "lib/prompt.hpp"
#include "sys/console.hpp"
#include "sys/environment.hpp"
#include "lib/text.hpp"
#include "store/workspace.hpp"

namespace tidewell::env {
namespace {

// Writes a message on standard error.
void say(const std::string& text) { console::standard().write(console::Stream::Error, text); }

using settings::kPassword;
using settings::kUsername;
using settings::kWorkingPath;

// The setting's value when it is set and valid text.
std::optional<std::string> text_var(const std::optional<std::string>& value) {
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Asks until the answer is not empty.
std::string ask_text(const std::string& prompt) {
  for (;;) {
    std::string answer = prompt::text(prompt);
    if (!answer.empty()) return answer;
  }
}

std::string ask_hidden(const std::string& prompt) {
  for (;;) {
    std::string answer = prompt::hidden(prompt);
    if (!answer.empty()) return answer;
  }
}

// Where the search for a .env file went, for the message of a missing setting.
std::string dotenv_places(const settings::Settings& settings, std::string_view name) {
  if (!settings.dotenv_file) return "no .env file in " + files::quoted(settings.dotenv_start) + " or a folder above it";
  const std::string file = "the .env file " + files::quoted(*settings.dotenv_file);
  if (!settings.dotenv_used) return file + " (not used: see the warning above)";
  return file + " (no " + std::string(name) + " line)";
}

// The error for a setting that is missing when no prompt can be shown (`reason` says why):
// which setting, where it was looked for (the places its row names; `store` is what the
// credential store answered, for a setting kept there), and how to give it.
Error missing_setting(const settings::Settings& settings, const settings::Setting& setting, const std::string& reason,
                      std::optional<keyring::Store> store = std::nullopt) {
  using settings::Source;
  const std::string name(setting.name);
  std::string looked = "the environment";
  if (setting.name == kPassword && settings.password && !text::is_valid_utf8(*settings.password))
    looked += " (set, but not UTF-8 text)";
  if (settings::comes_from(setting.sources, Source::DotenvFile)) looked += "; " + dotenv_places(settings, name);
  if (settings::comes_from(setting.sources, Source::CredentialStore) && store)
    looked += *store == keyring::Store::Answered ? "; the credential store (no entry " + name + ")"
                                                 : "; the credential store (not available)";
  std::string how = "Give it in the environment that starts tidewell (" + name + "=...), or as a line " + name +
                    "=... in a .env file in the folder tidewell starts in" + std::string(setting.otherwise);
  return Error(name + " is not set, and it cannot be asked for: " + reason + ".\nLooked in: " + looked + ".\n" + how);
}

// Throws missing_setting when no prompt can be shown now.
void require_prompt(const settings::Settings& settings, std::string_view name,
                    std::optional<keyring::Store> store = std::nullopt) {
  if (std::optional<std::string> reason = prompt::unavailable_reason())
    throw missing_setting(settings, settings::setting(name), *reason, store);
}

// A typed path with "~" or "~/" at its start (on Windows "~\" too) taken against the home
// folder (HOME; on Windows USERPROFILE), as a shell would; nothing when it needs the home
// folder and none is set. Other text is returned unchanged.
std::optional<std::string> expand_home(const std::string& answer, const std::optional<std::string>& home) {
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  const bool at_home =
      answer == "~" || answer.rfind("~/", 0) == 0 || (answer.size() > 1 && answer[0] == '~' && answer[1] == separator);
  if (!at_home) return answer;
  if (!home) return std::nullopt;
  return *home + answer.substr(1);
}

// Says why on standard error and returns false when someone other than the user may change
// the folder `path` (Workspace::refusal), or it cannot be opened.
bool users_own_folder(const std::filesystem::path& path) {
  try {
    files::Folder folder = files::Folder::open(path);
    std::optional<std::string> reason = workspace::Workspace::refusal(folder);
    if (!reason) return true;
    say("Could not use " + files::quoted(path) + ": " + *reason + ".\n");
  } catch (const Error& e) {
    say("Could not use " + files::quoted(path) + ": " + e.one_line() + ".\n");
  }
  return false;
}

// Checks a typed working directory: fine when it is a folder of the user's alone; when nothing
// is there, offers to create it (0700). Returns false, after saying why on standard error, when
// it cannot be used.
bool usable_working_directory(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) return users_own_folder(path);
  if (std::filesystem::exists(status)) {
    say("Could not use " + files::quoted(path) + ": it is not a folder.\n");
    return false;
  }
  std::size_t choice =
      prompt::select("The folder " + files::quoted(path) + " does not exist. Create it?", {"Yes", "No"});
  if (choice != 0) return false;
  std::string failure;
  try {
    files::create_folders(path);
  } catch (const Error& e) {
    failure = e.causes().empty() ? e.message() : e.causes().front();
  }
  if (failure.empty() && !std::filesystem::is_directory(path, ec)) failure = "it is not a folder";
  if (!failure.empty()) {
    say("Could not create " + files::quoted(path) + ": " + failure + ".\n");
    return false;
  }
  return users_own_folder(path);
}

std::string working_path(const std::optional<std::string>& home) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) throw Error("Could not determine the current directory", {ec.message()});
  std::filesystem::path fallback = cwd / "rm_working_path";
  try {
    files::create_folders(fallback);  // 0700; an existing folder is checked with the answer
  } catch (const Error&) {
    // Failures show when the answer is checked.
  }
  for (;;) {
    std::string answer = prompt::text(
        "Path to cache data fetched and processed from church servers. If unsure, just press enter for the "
        "default value.",
        text::lossy_utf8(files::utf8_of(fallback)));
    std::optional<std::string> path = expand_home(answer, home);
    if (!path) {
      say("Could not use " + files::quoted(files::path_from_utf8(answer)) + ": " +
          std::string(environment::home_variable()) + " is not set, so \"~\" means nothing.\n");
      continue;
    }
    if (!usable_working_directory(files::path_from_utf8(*path))) continue;
    save_var(std::string(kWorkingPath), *path);
    return *path;
  }
}

// Stops the start-up when a working directory given by WORKING_PATH is not a folder, an empty
// value included (it names none).
void check_given_working_directory(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = path.empty() ? std::filesystem::file_status{} : std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) return;
  std::string reason = path.empty()                                       ? "an empty path names no folder"
                       : std::filesystem::exists(status)                  ? "it is not a folder"
                       : ec && ec != std::errc::no_such_file_or_directory ? ec.message()
                                                                          : "it does not exist";
  throw Error("Could not use the working directory " + files::quoted(path) + " given by " + std::string(kWorkingPath),
              {reason});
}

}  // namespace

std::string ask_password(const std::string& domain) {
  for (;;) {
    std::string first = ask_hidden("Enter your " + domain + " password");
    std::string second = ask_hidden("Repeat password");
    if (first == second) return first;
    say("Error: the passwords don't match.\n");
  }
}

bool offer_to_keep_password(const std::string& password, keyring::Store reached, keyring::CredentialStore& store) {
  const char* const kThisRunOnly = "; the password is used for this run only.\n";
  if (reached == keyring::Store::Unavailable) {
    say(std::string("No credential store is available") + kThisRunOnly);
    return false;
  }
  std::size_t choice = prompt::select(
      "Keep the password in your system's credential store for future startups? If unsure, select yes.", {"Yes", "No"});
  if (choice != 0) return false;
  try {
    store.store(std::string(kPassword), password);
  } catch (const Error&) {
    say(std::string("The credential store did not keep the password") + kThisRunOnly);
    return false;
  }
  return true;
}

keyring::Store probe_credential_store(keyring::CredentialStore& store) {
  return store.lookup(std::string(kPassword)).store;
}

std::string describe(const PasswordOrigin& origin) {
  switch (origin.source) {
    case PasswordSource::Environment:
      return "the environment variable " + std::string(kPassword);
    case PasswordSource::DotenvFile:
      return "the " + std::string(kPassword) + " line of " + files::quoted(origin.dotenv_file);
    case PasswordSource::CredentialStore:
      return "the credential store (its entry " + std::string(kPassword) + ")";
    case PasswordSource::Typed:
      break;
  }
  return origin.kept ? "the password prompt (kept in the credential store since)" : "the password prompt";
}

std::string how_to_change(const PasswordOrigin& origin, const keyring::CredentialStore& store) {
  switch (origin.source) {
    case PasswordSource::Environment:
      return "Set " + std::string(kPassword) +
             " to the right password where tidewell is started, or unset it to be asked for the password.";
    case PasswordSource::DotenvFile:
      return "Correct that line, or remove it to be asked for the password at the next start.";
    case PasswordSource::CredentialStore:
      break;
    case PasswordSource::Typed:
      if (!origin.kept) return "Type the password again at the next start.";
      break;
  }
  return "Run tidewell without arguments to type the password again and keep the new one, or " +
         store.how_to_remove(kPassword) + " to be asked at the next start.";
}

std::size_t parse_parallel_requests(const std::optional<std::string>& value) {
  if (!value) return 1;
  // At most two digits, so that a long run of zeros is not taken for a small number.
  std::optional<std::uint64_t> number = value->size() <= 2 ? text::parse_decimal(*value) : std::nullopt;
  if (!number || *number < 1 || *number > 16)
    throw Error(std::string(settings::kParallelRequests) + " must be a whole number from 1 to 16: '" +
                text::excerpt(*value) + "'");
  return static_cast<std::size_t>(*number);
}

Env check_vars(const settings::Settings& settings, keyring::CredentialStore& store) {
  Env env;
  env.parallel_requests = parse_parallel_requests(settings.parallel_requests);
  const std::string domain = origins::identity_domain(settings.identity_origin);

  if (auto username = text_var(settings.username)) {
    env.username = *username;
  } else {
    require_prompt(settings, kUsername);
    env.username = ask_text("Enter your " + domain + " username");
    save_var(std::string(kUsername), env.username);
  }

  if (auto password = text_var(settings.password)) {
    env.password = *password;
    if (settings.came_from_dotenv(kPassword) && settings.dotenv_file) {
      env.password_origin = {PasswordSource::DotenvFile, *settings.dotenv_file};
    } else {
      env.password_origin = {PasswordSource::Environment, {}};
    }
  } else if (keyring::Lookup stored = store.lookup(std::string(kPassword));
             stored.secret && text::is_valid_utf8(*stored.secret)) {
    env.password = *stored.secret;
    env.password_origin = {PasswordSource::CredentialStore, {}};
  } else {
    require_prompt(settings, kPassword, stored.store);
    env.password = ask_password(domain);
    env.password_origin = {PasswordSource::Typed, {}, offer_to_keep_password(env.password, stored.store, store)};
  }

  if (auto path = text_var(settings.working_path)) {
    check_given_working_directory(files::path_from_utf8(*path));
    env.working_path = *path;
  } else {
    require_prompt(settings, kWorkingPath);
    env.working_path = working_path(settings.home);
  }
  return env;
}

void save_var(const std::string& name, const std::string& value) {
  // A .env value cannot hold a line break, so such a value is used for this run only.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    say("This value contains a line break and cannot be saved in your .env file; it is used for this "
        "run only.\n");
    return;
  }
  std::size_t choice = prompt::select(
      "Save this for future startups? This value will be saved in your .env file. If unsure, select yes.",
      {"Yes", "No"});
  if (choice != 0) return;

  dotenv::append(".env", name, value);
}

}  // namespace tidewell::env
