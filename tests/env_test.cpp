/*
 * Checks how settings turn into the values a run works with: the parallel-request count is parsed
 * from text, and check_vars settles the user name, password and working directory from a Settings
 * object and a credential store. The tests hand in a MemoryCredentialStore, so each one decides
 * what is stored and whether the store can be reached. Refusals are compared with their full text,
 * so rewording an error fails here.
 */
#include "app/env.hpp"

#include <gtest/gtest.h>

#include "lib/error.hpp"
#include "memory_keyring.hpp"
#include "temp_dir.hpp"

namespace tidewell::env {
namespace {

TEST(ParallelRequestsSetting, WholeNumbersFromOneToSixteen) {
  // Unset is not an error and gives 1, while a value that is set but empty is refused below.
  EXPECT_EQ(parse_parallel_requests(std::nullopt), 1u);
  // A leading zero passes in "08", yet "016" below is refused although 16 is in range, so the
  // range check alone does not decide.
  const std::pair<const char*, std::size_t> accepted[] = {{"1", 1}, {"8", 8}, {"08", 8}, {"16", 16}};
  for (const auto& [text, value] : accepted) EXPECT_EQ(parse_parallel_requests(std::string(text)), value) << text;

  // The last text is 2^64 + 1, which a 64-bit count that wrapped would read as 1 and accept. "4.0"
  // and "4 " catch a parser that stops at the first character that is no digit and ignores the
  // rest.
  for (const char* text : {"", "0", "00", "17", "99", "016", "+4", "-1", "4.0", "4 ", "four", "18446744073709551617"}) {
    try {
      parse_parallel_requests(std::string(text));
      // Without this a call that returns normally would pass unnoticed, as the check on the
      // message runs only after a throw.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(),
                "TIDEWELL_PARALLEL_REQUESTS must be a whole number from 1 to 16: '" + std::string(text) + "'");
    }
  }
  // A value of any size, from a .env file edited by hand, is quoted by a short excerpt.
  try {
    // 1 << 20 is 1048576 sevens; the message quotes the first 60 and counts the other 1048516.
    parse_parallel_requests(std::string(1 << 20, '7'));
    ADD_FAILURE() << "accepted a long value";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "TIDEWELL_PARALLEL_REQUESTS must be a whole number from 1 to 16: '" + std::string(60, '7') +
                               "... (1048516 more bytes)'");
  }
}

// Where the password is taken from when the user name and the working directory are given, so
// that nothing is asked: the setting wins over the store, and the origin says which gave it.
TEST(PasswordSources, TheSettingWinsThenTheStoreAndTheOriginSaysWhich) {
  testing::TempDir work;
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    bool from_dotenv;
    std::optional<std::string> stored;
    std::string password;
    PasswordSource source;
  };
  // The last row is set but empty: it still counts as a setting, so the password is empty and the
  // stored one is not used.
  const Case cases[] = {
      {"environment", "from-env", false, "from-store", "from-env", PasswordSource::Environment},
      {".env file", "from-file", true, "from-store", "from-file", PasswordSource::DotenvFile},
      {"store", std::nullopt, false, "from-store", "from-store", PasswordSource::CredentialStore},
      {"empty setting", std::string(), false, "from-store", "", PasswordSource::Environment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings::Settings s;
    s.username = "elder";
    s.working_path = work.path().string();
    s.password = c.setting;
    // Given in every row, even where the environment or the store is expected, so the mere
    // presence of a .env file must not decide the origin; the names in from_dotenv do.
    s.dotenv_file = work.path() / ".env";
    if (c.from_dotenv) s.from_dotenv = {"CHURCH_PASSWORD"};
    testing::MemoryCredentialStore store;
    if (c.stored) store.store("CHURCH_PASSWORD", *c.stored);
    const Env env = check_vars(s, store);
    EXPECT_EQ(env.username, "elder");
    EXPECT_EQ(env.password, c.password);
    EXPECT_EQ(env.working_path, work.path().string());
    EXPECT_EQ(env.password_origin.source, c.source);
    if (c.from_dotenv) {
      EXPECT_EQ(env.password_origin.dotenv_file, *s.dotenv_file);
    }
  }
}

// A WORKING_PATH set but empty names no folder: refused, not taken for the current one.
TEST(WorkingPathSetting, AnEmptyValueIsRefused) {
  settings::Settings s;
  // User name and password are given, so the empty working path is what check_vars has to refuse.
  s.username = "elder";
  s.password = "pw";
  s.working_path = std::string();
  testing::MemoryCredentialStore store;
  try {
    (void)check_vars(s, store);
    ADD_FAILURE() << "an empty WORKING_PATH was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.display(),
              "Could not use the working directory \"\" given by WORKING_PATH\n\nCaused by:\n    an empty path names "
              "no folder");
  }
}

// The store's own words say how to remove a password kept there; the other places need none.
TEST(PasswordSources, HowToChangeAKeptPasswordIsTheStoresOwnAdvice) {
  const testing::MemoryCredentialStore store;
  const std::string kept =
      "Run tidewell without arguments to type the password again and keep the new one, or remove the entry "
      "CHURCH_PASSWORD from the memory store to be asked at the next start.";
  // The last field separates the two Typed cases: with true the advice is the store's, as for a
  // password read from it, and with false typing it again is enough.
  EXPECT_EQ(how_to_change({PasswordSource::CredentialStore, {}, false}, store), kept);
  EXPECT_EQ(how_to_change({PasswordSource::Typed, {}, true}, store), kept);
  EXPECT_EQ(how_to_change({PasswordSource::Typed, {}, false}, store), "Type the password again at the next start.");
  EXPECT_EQ(how_to_change({PasswordSource::DotenvFile, ".env", false}, store),
            "Correct that line, or remove it to be asked for the password at the next start.");
  EXPECT_EQ(how_to_change({PasswordSource::Environment, {}, false}, store),
            "Set CHURCH_PASSWORD to the right password where tidewell is started, or unset it to be asked for the "
            "password.");
}

TEST(PasswordSources, TheProbeSaysWhetherTheStoreAnswers) {
  testing::MemoryCredentialStore store;
  EXPECT_EQ(probe_credential_store(store), keyring::Store::Answered);
  store.set_reachable(keyring::Store::Unavailable);
  // An unreachable store is reported as a value; an exception from the probe would fail the test.
  EXPECT_EQ(probe_credential_store(store), keyring::Store::Unavailable);
}

}  // namespace
}  // namespace tidewell::env
