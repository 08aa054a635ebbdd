// The settings as read from an environment and a .env file, and their lines of the help text.

#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "memory_environment.hpp"
#include "service/origins.hpp"
#include "temp_dir.hpp"

namespace tidewell::settings {
namespace {

using testing::MemoryEnvironment;

TEST(SettingsRead, EachVariableGoesToItsOwnField) {
  const MemoryEnvironment env({{"CHURCH_USERNAME", "u"},
                               {"CHURCH_PASSWORD", "p"},
                               {"WORKING_PATH", "w"},
                               {"SERVICE_ORIGIN", "https://s.example"},
                               {"IDENTITY_ORIGIN", "https://i.example"},
                               {"CURL_CA_BUNDLE", "ca"},
                               {"SSL_CERT_FILE", "cf"},
                               {"SSL_CERT_DIR", "cd"},
                               {"TIDEWELL_LOG", "info"},
                               {"TIDEWELL_PARALLEL_REQUESTS", "4"},
                               {"TIDEWELL_TEST_HTTP_TIMEOUT_MS", "250"},
                               {"NO_COLOR", "1"},
                               {std::string(environment::home_variable()), "/h"},
                               {"UNRELATED", "x"}});
  const Settings s = from_environment(env);
  EXPECT_EQ(s.username, "u");
  EXPECT_EQ(s.password, "p");
  EXPECT_EQ(s.working_path, "w");
  EXPECT_EQ(s.service_origin, "https://s.example");
  EXPECT_EQ(s.identity_origin, "https://i.example");
  EXPECT_EQ(s.certificates.curl_ca_bundle, "ca");
  EXPECT_EQ(s.certificates.ssl_cert_file, "cf");
  EXPECT_EQ(s.certificates.ssl_cert_dir, "cd");
  EXPECT_EQ(s.log_filter, "info");
  EXPECT_EQ(s.parallel_requests, "4");
  EXPECT_EQ(s.test_http_timeout_ms, "250");
  EXPECT_TRUE(s.no_color);
  EXPECT_EQ(s.home, "/h");
  EXPECT_TRUE(s.from_dotenv.empty());

  const Settings none = from_environment(MemoryEnvironment());
  EXPECT_EQ(none.username, std::nullopt);
  EXPECT_EQ(none.log_filter, std::nullopt);
  EXPECT_FALSE(none.no_color);
}

// Empty values are kept where their readers judge them (the account settings, the log filter,
// the parallel requests; NO_COLOR counts as set), and are unset elsewhere.
TEST(SettingsRead, EmptyValuesAreKeptOnlyWhereTheirReadersJudgeThem) {
  MemoryEnvironment env;
  for (const Setting& row : table()) env.set(row.name, "", environment::Existing::Replace);
  const Settings s = from_environment(env);
  EXPECT_EQ(s.username, "");
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.working_path, "");
  EXPECT_EQ(s.log_filter, "");
  EXPECT_EQ(s.parallel_requests, "");
  EXPECT_TRUE(s.no_color);
  EXPECT_EQ(s.service_origin, std::nullopt);
  EXPECT_EQ(s.identity_origin, std::nullopt);
  EXPECT_EQ(s.certificates.curl_ca_bundle, std::nullopt);
  EXPECT_EQ(s.certificates.ssl_cert_file, std::nullopt);
  EXPECT_EQ(s.certificates.ssl_cert_dir, std::nullopt);
  EXPECT_EQ(s.test_http_timeout_ms, std::nullopt);
  EXPECT_EQ(s.home, std::nullopt);
}

// The .env file fills in what the environment lacks, and the settings say which it gave.
TEST(SettingsLoad, TheDotenvFileFillsInAndIsNamedForWhatItGave) {
  testing::TempDir dir;
  dir.write(".env", "CHURCH_USERNAME=from-file\nSERVICE_ORIGIN=https://file.example\nTIDEWELL_LOG=\nOTHER=1\n");
  std::filesystem::create_directories(dir.path() / "sub");
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() / "sub");
  MemoryEnvironment env(MemoryEnvironment::Variables{{"CHURCH_USERNAME", "from-env"}});
  const Settings s = load(env);
  std::filesystem::current_path(old_cwd);

  EXPECT_EQ(s.username, "from-env");
  EXPECT_EQ(s.service_origin, "https://file.example");
  EXPECT_EQ(s.log_filter, "");
  EXPECT_EQ(s.from_dotenv, (std::vector<std::string>{"SERVICE_ORIGIN", "TIDEWELL_LOG"}));
  EXPECT_TRUE(s.came_from_dotenv("SERVICE_ORIGIN"));
  EXPECT_FALSE(s.came_from_dotenv("CHURCH_USERNAME"));
  EXPECT_EQ(s.dotenv_start, dir.path() / "sub");
  EXPECT_EQ(s.dotenv_file, dir.path() / ".env");
  EXPECT_TRUE(s.dotenv_used);
  EXPECT_EQ(env.get("OTHER"), "1") << "every entry is loaded, not only the settings";
}

TEST(SettingsHelp, OneLinePerSettingTheCertificatesOnOne) {
  EXPECT_EQ(help_lines(),
            "  CHURCH_USERNAME - the church account's user name (asked for when missing)\n"
            "  CHURCH_PASSWORD - its password (else the credential store; asked for when missing)\n"
            "  WORKING_PATH - the folder where tidewell keeps its files (asked for when missing)\n"
            "  SERVICE_ORIGIN - the referral manager's origin (default " +
                std::string(origins::default_service_origin()) +
                ")\n"
                "  IDENTITY_ORIGIN - the identity provider's origin (default " +
                origins::default_identity_origin() +
                ")\n"
                "  CURL_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR - the CA certificates to trust (default: the "
                "system's)\n"
                "  TIDEWELL_LOG - the log filter, e.g. info or warn,tidewell::church=info (default: errors only)\n"
                "  TIDEWELL_PARALLEL_REQUESTS - timeline requests in flight at once, 1 to 16 (default 1)\n"
                "  NO_COLOR - when set, nothing is coloured\n");
}

}  // namespace
}  // namespace tidewell::settings
