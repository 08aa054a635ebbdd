// The process entry: the start-up order, the one client, the command phase and the exit
// status (0, or 101 after a fatal start-up failure).

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "church.hpp"
#include "env.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "shell.hpp"

namespace {

std::optional<std::string> getenv_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

int fatal(const std::exception& error) {
  using namespace tidewell;
  std::cout << std::flush;
  std::cerr << "Error: tidewell could not go on: "
            << text::escape_controls(display(error), text::LineFeeds::Keep) << "\n";
  return 101;
}

#ifdef TIDEWELL_TEST_SETTINGS
// Only in the test build (the tidewell-testing target), never in the installed program: lets
// end-to-end tests fail a stalled request without waiting the full minute.
//   TIDEWELL_TEST_HTTP_TIMEOUT_MS  the per-request time limit in milliseconds
void apply_test_settings(tidewell::http::Client& client) {
  const char* text = std::getenv("TIDEWELL_TEST_HTTP_TIMEOUT_MS");
  if (!text || !*text) return;
  std::optional<std::uint64_t> ms = tidewell::text::parse_decimal(text);
  if (ms && *ms > 0) client.set_time_limit_for_testing(std::chrono::milliseconds(*ms));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace tidewell;
  if (argc >= 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "tidewell " << TIDEWELL_VERSION << "\n" << std::flush;
    return 0;
  }
  std::cout << "Starting tidewell program... Checking environment...\n" << std::flush;
  // Help answers before any setting is looked at, so it never asks anything.
  if (argc >= 2 && shell::is_help_word(argv[1])) {
    std::cout << shell::help_text() << std::flush;
    return 0;
  }

  std::optional<church::ChurchClient> client;
  try {
    env::Env env = env::check_vars();
    log::setup(getenv_text("TIDEWELL_LOG"));
    client.emplace(church::ChurchClient::create(std::move(env)));
#ifdef TIDEWELL_TEST_SETTINGS
    apply_test_settings(*client->http);
#endif
  } catch (const std::exception& e) {
    return fatal(e);
  }

  if (argc < 2) {
    try {
      shell::menu_loop(*client);
    } catch (const std::exception& e) {
      return fatal(e);
    }
  } else {
    try {
      shell::parse_argument(argv[1], *client);
    } catch (const std::exception& e) {
      std::cout << shell::error_line(e) << std::flush;
    }
  }
  std::cout << std::flush;
  return 0;
}
