#pragma once
// Every environment variable the program reads, read in one place at start-up (after the
// .env file is loaded) and handed to the parts that need them. The settings table names each
// one, where its value may come from, its help line and its field; the reading, the help text
// and the places a missing setting was looked for come from it. Nothing else reads the
// environment, but for the credential store's look-up of its session bus.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/environment.hpp"

namespace tidewell::settings {

// The names of the settings that other parts of the program speak of.
inline constexpr std::string_view kUsername = "CHURCH_USERNAME";
inline constexpr std::string_view kPassword = "CHURCH_PASSWORD";
inline constexpr std::string_view kWorkingPath = "WORKING_PATH";
inline constexpr std::string_view kParallelRequests = "TIDEWELL_PARALLEL_REQUESTS";

// Where TLS certificates are trusted from, as the curl command reads it: a named bundle, then
// the OpenSSL file, and a folder; the system's store when none is set.
struct Certificates {
  std::optional<std::string> curl_ca_bundle;  // CURL_CA_BUNDLE
  std::optional<std::string> ssl_cert_file;   // SSL_CERT_FILE
  std::optional<std::string> ssl_cert_dir;    // SSL_CERT_DIR
};

struct Settings {
  std::optional<std::string> username;         // CHURCH_USERNAME
  std::optional<std::string> password;         // CHURCH_PASSWORD
  std::optional<std::string> working_path;     // WORKING_PATH
  std::optional<std::string> service_origin;   // SERVICE_ORIGIN
  std::optional<std::string> identity_origin;  // IDENTITY_ORIGIN
  Certificates certificates;
  std::optional<std::string> log_filter;         // TIDEWELL_LOG
  std::optional<std::string> parallel_requests;  // TIDEWELL_PARALLEL_REQUESTS
  // TIDEWELL_TEST_HTTP_TIMEOUT_MS: honoured only by the test build of the program.
  std::optional<std::string> test_http_timeout_ms;
  bool no_color = false;            // NO_COLOR is set (to anything)
  std::optional<std::string> home;  // HOME (on Windows USERPROFILE: environment::home_variable())

  // The .env file looked for at start-up (see load()): where the search began, the file found
  // and whether its entries were taken; empty for from_environment().
  std::filesystem::path dotenv_start;
  std::optional<std::filesystem::path> dotenv_file;
  bool dotenv_used = false;
  // The names of the settings above whose values the .env file gave (they were not in the
  // environment before it was loaded).
  std::vector<std::string> from_dotenv;

  // Whether `name` is among from_dotenv.
  bool came_from_dotenv(std::string_view name) const;
};

// Where a setting's value may come from: a set of these, joined with |.
enum class Source : unsigned {
  Environment = 1u << 0,      // the environment that starts tidewell
  DotenvFile = 1u << 1,       // a NAME=value line of the .env file, loaded into the environment
  CredentialStore = 1u << 2,  // the credential store's entry of that name, when the others lack it
  Prompt = 1u << 3,           // asked for on the terminal when missing
  TestBuild = 1u << 4,        // honoured by the test build of the program only
};

constexpr Source operator|(Source a, Source b) {
  return static_cast<Source>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Whether `set` holds `source`.
constexpr bool comes_from(Source set, Source source) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(source)) != 0;
}

// What a variable set to the empty string means: a value kept for its reader to judge, or unset.
enum class Empty { Kept, Unset };

// How a setting shows in the help text: on a line of its own, named on the next row's line
// before that row's name, or not at all.
enum class Listed { OwnLine, WithNext, No };

// One row of the settings table.
struct Setting {
  std::string_view name;
  Source sources;
  Empty empty;
  Listed listed;
  // Its help line, after "  <name> - "; when `default_value` is given, " (default <value>)"
  // follows it.
  std::string_view help;
  const char* (*default_value)();
  // For a setting that is asked for: how else to give it, the end of the sentence
  // "Give it in the environment ... in the folder tidewell starts in" of a missing setting.
  std::string_view otherwise;
  // Puts the variable's value (nothing when unset, or empty and Empty::Unset) into its field.
  void (*take)(Settings& settings, std::optional<std::string> value);
};

// The rows, in the order of the help text. Never throws.
std::span<const Setting> table();

// The row named `name`. Throws std::logic_error when the table has none (a mistake in the
// program, not in the settings).
const Setting& setting(std::string_view name);

// The help text's lines of the settings listed in it, each "  <names> - <help>\n". Never
// throws.
std::string help_lines();

// Reads the table's variables from `environment` as they stand. A variable set to the empty
// string counts as unset where its row says Empty::Unset (TIDEWELL_LOG,
// TIDEWELL_PARALLEL_REQUESTS, NO_COLOR and the account settings keep it for their readers to
// judge). Never throws.
Settings from_environment(const environment::Environment& environment = environment::process());

// Loads the first .env file found from the current directory upward into `environment`
// (variables already set keep their values; warnings on standard error), then returns
// from_environment() with what the search found and which settings the file gave. Never
// throws.
Settings load(environment::Environment& environment = environment::process());

}  // namespace tidewell::settings
