#include "app/settings.hpp"

#include <stdexcept>

#include "lib/dotenv.hpp"
#include "service/origins.hpp"

namespace tidewell::settings {
namespace {

constexpr Source kGiven = Source::Environment | Source::DotenvFile;

// The home folder's variable is the system's (environment::home_variable()): the one row not
// known before the program starts.
const Setting kTable[] = {
    {kUsername, kGiven | Source::Prompt, Empty::Kept, Listed::OwnLine,
     "the church account's user name (asked for when missing)", nullptr,
     ", or start tidewell once in a terminal to be asked.",
     [](Settings& s, std::optional<std::string> v) { s.username = std::move(v); }},
    {kPassword, kGiven | Source::CredentialStore | Source::Prompt, Empty::Kept, Listed::OwnLine,
     "its password (else the credential store; asked for when missing)", nullptr,
     " (readable only by you), or start tidewell once in a terminal to type it and keep it in the credential "
     "store.",
     [](Settings& s, std::optional<std::string> v) { s.password = std::move(v); }},
    {kWorkingPath, kGiven | Source::Prompt, Empty::Kept, Listed::OwnLine,
     "the folder where tidewell keeps its files (asked for when missing)", nullptr,
     "; the folder must exist. Or start tidewell once in a terminal to be asked.",
     [](Settings& s, std::optional<std::string> v) { s.working_path = std::move(v); }},
    {"SERVICE_ORIGIN",
     kGiven,
     Empty::Unset,
     Listed::OwnLine,
     "the referral manager's origin",
     origins::default_service_origin,
     {},
     [](Settings& s, std::optional<std::string> v) { s.service_origin = std::move(v); }},
    {"IDENTITY_ORIGIN",
     kGiven,
     Empty::Unset,
     Listed::OwnLine,
     "the identity provider's origin",
     origins::default_identity_origin,
     {},
     [](Settings& s, std::optional<std::string> v) { s.identity_origin = std::move(v); }},
    {"CURL_CA_BUNDLE",
     kGiven,
     Empty::Unset,
     Listed::WithNext,
     {},
     nullptr,
     {},
     [](Settings& s, std::optional<std::string> v) { s.certificates.curl_ca_bundle = std::move(v); }},
    {"SSL_CERT_FILE",
     kGiven,
     Empty::Unset,
     Listed::WithNext,
     {},
     nullptr,
     {},
     [](Settings& s, std::optional<std::string> v) { s.certificates.ssl_cert_file = std::move(v); }},
    {"SSL_CERT_DIR",
     kGiven,
     Empty::Unset,
     Listed::OwnLine,
     "the CA certificates to trust (default: the system's)",
     nullptr,
     {},
     [](Settings& s, std::optional<std::string> v) { s.certificates.ssl_cert_dir = std::move(v); }},
    {"TIDEWELL_LOG",
     kGiven,
     Empty::Kept,
     Listed::OwnLine,
     "the log filter, e.g. info or warn,tidewell::church=info (default: errors only)",
     nullptr,
     {},
     [](Settings& s, std::optional<std::string> v) { s.log_filter = std::move(v); }},
    {kParallelRequests,
     kGiven,
     Empty::Kept,
     Listed::OwnLine,
     "timeline requests in flight at once, 1 to 16 (default 1)",
     nullptr,
     {},
     [](Settings& s, std::optional<std::string> v) { s.parallel_requests = std::move(v); }},
    {"TIDEWELL_TEST_HTTP_TIMEOUT_MS",
     kGiven | Source::TestBuild,
     Empty::Unset,
     Listed::No,
     {},
     nullptr,
     {},
     [](Settings& s, std::optional<std::string> v) { s.test_http_timeout_ms = std::move(v); }},
    {"NO_COLOR",
     kGiven,
     Empty::Kept,
     Listed::OwnLine,
     "when set, nothing is coloured",
     nullptr,
     {},
     [](Settings& s, std::optional<std::string> v) { s.no_color = v.has_value(); }},
    {environment::home_variable(),
     kGiven,
     Empty::Unset,
     Listed::No,
     {},
     nullptr,
     {},
     [](Settings& s, std::optional<std::string> v) { s.home = std::move(v); }},
};

std::optional<std::string> read(const environment::Environment& environment, const Setting& setting) {
  std::optional<std::string> value = environment.get(setting.name);
  if (value && setting.empty == Empty::Unset && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::span<const Setting> table() { return kTable; }

const Setting& setting(std::string_view name) {
  for (const Setting& row : kTable)
    if (row.name == name) return row;
  throw std::logic_error("no setting " + std::string(name));
}

std::string help_lines() {
  std::string text;
  std::string names;
  for (const Setting& row : kTable) {
    if (row.listed == Listed::No) continue;
    if (!names.empty()) names += ", ";
    names += row.name;
    if (row.listed == Listed::WithNext) continue;
    text += "  " + names + " - " + std::string(row.help);
    if (row.default_value) text += std::string(" (default ") + row.default_value() + ")";
    text += "\n";
    names.clear();
  }
  return text;
}

bool Settings::came_from_dotenv(std::string_view name) const {
  for (const std::string& n : from_dotenv)
    if (n == name) return true;
  return false;
}

Settings from_environment(const environment::Environment& environment) {
  Settings s;
  for (const Setting& row : kTable) row.take(s, read(environment, row));
  return s;
}

Settings load(environment::Environment& environment) {
  std::vector<const Setting*> unset_before;
  for (const Setting& row : kTable)
    if (!environment.get(row.name)) unset_before.push_back(&row);
  const dotenv::Loaded loaded = dotenv::load(environment);
  Settings s = from_environment(environment);
  s.dotenv_start = loaded.start;
  s.dotenv_file = loaded.file;
  s.dotenv_used = loaded.used;
  if (loaded.used)
    for (const Setting* row : unset_before)
      if (environment.get(row->name)) s.from_dotenv.emplace_back(row->name);
  return s;
}

}  // namespace tidewell::settings
