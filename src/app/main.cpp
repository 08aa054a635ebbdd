// The process entry: the start-up order, the one client, the command phase and the exit
// status: 0 when the command (or the menu) ended well, 1 when the command failed, 2 for a
// word that is no command, 101 after a fatal start-up failure (another run working in the
// working directory among them); an interrupt ends the process by SIGINT (130 in a shell),
// after a report or averages run has kept its work.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/env.hpp"
#include "service/origins.hpp"
#include "lib/error.hpp"
#include "lib/log.hpp"
#include "lib/prompt.hpp"
#include "sys/console.hpp"
#include "sys/files.hpp"
#include "sys/process.hpp"
#include "lib/text.hpp"
#include "service/church.hpp"
#include "app/settings.hpp"
#include "app/shell.hpp"
#include "bridge/config.hpp"
#include "store/workspace.hpp"

namespace {

constexpr int kCommandFailed = 1;
constexpr int kNotACommand = 2;
constexpr int kStartupFailed = 101;

int fatal(const std::exception& error) {
  using namespace tidewell;
  console::standard().write(
      console::Stream::Error,
      "Error: tidewell could not go on: " + text::escape_controls(display(error), text::LineFeeds::Keep) + "\n");
  return kStartupFailed;
}

// The per-request time limit of the test build (the tidewell-testing target), never of the
// installed program: lets end-to-end tests fail a stalled request without waiting the full
// minute. TIDEWELL_TEST_HTTP_TIMEOUT_MS gives it in milliseconds.
std::optional<std::chrono::milliseconds> test_time_limit(const tidewell::settings::Settings& settings) {
#ifdef TIDEWELL_TEST_SETTINGS
  if (!settings.test_http_timeout_ms) return std::nullopt;
  std::optional<std::uint64_t> ms = tidewell::text::parse_decimal(*settings.test_http_timeout_ms);
  if (ms && *ms > 0) return std::chrono::milliseconds(*ms);
#else
  (void)settings;
#endif
  return std::nullopt;
}

// The stop source of the commands' requests to stop, made once.
std::stop_source& stop_of_commands() {
  static std::stop_source source;
  return source;
}

}  // namespace

int main(int argc, char** argv) {
  tidewell::process::disable_core_dumps();  // before any secret is in memory
  using namespace tidewell;
  console::Console& out = console::standard();
  if (argc >= 2 && std::string_view(argv[1]) == "--version") {
    out.write(console::Stream::Output, std::string("tidewell ") + TIDEWELL_VERSION + "\n");
    return 0;
  }
  out.write(console::Stream::Output, "Starting tidewell program... Checking environment...\n");
  // Help answers before any setting is looked at, so it never asks anything.
  if (argc >= 2 && shell::is_help_word(argv[1])) {
    out.write(console::Stream::Output, shell::help_text());
    return 0;
  }
  // A word that is no command is refused before any setting is asked for.
  if (argc >= 2 && !shell::is_command_word(argv[1])) {
    out.write(console::Stream::Output, shell::unknown_word_text(argv[1]));
    return kNotACommand;
  }
  // A help word after the command word asks for that command's help: nothing is run or asked.
  for (int i = 2; i < argc; ++i) {
    if (shell::is_help_word(argv[i])) {
      out.write(console::Stream::Output, shell::command_help_text(argv[1]));
      return 0;
    }
  }

  std::optional<workspace::Workspace> work;
  std::unique_ptr<files::FileLock> run_lock;
  std::optional<service::ChurchClient> client;
  std::optional<shell::Context> context;
  try {
    const settings::Settings settings = settings::load();
    if (settings.no_color) prompt::set_colour(prompt::Colour::Plain);
    env::Env env = env::check_vars(settings);
    log::setup(settings.log_filter, settings.no_color ? log::Colour::Never : log::Colour::Auto);
    work.emplace(workspace::Workspace::open(files::path_from_utf8(env.working_path)));
    // Held from before the first file of the working directory is read: the start-up reads
    // the session and may set another account's aside, whatever the command.
    run_lock = work->lock(clock::system());
    service::Connection connection{origins::Origins::from_settings(settings.service_origin, settings.identity_origin),
                                   settings.certificates, env.parallel_requests, test_time_limit(settings)};
    // A command asked to stop abandons the client's requests.
    connection.stop = stop_of_commands().get_token();
    client.emplace(service::ChurchClient::create({env.username, env.password}, std::move(connection), *work));
    context.emplace(shell::Context{*client,
                                   *work,
                                   clock::system(),
                                   velloc::config::Config::potential_load(*work),
                                   {env.password_origin, origins::identity_domain(settings.identity_origin)}});
    context->stop = stop_of_commands();
    context->run_lock = std::move(run_lock);
  } catch (const std::exception& e) {
    return fatal(e);
  }

  if (argc < 2) {
    try {
      shell::menu_loop(*context);
    } catch (const std::exception& e) {
      return fatal(e);
    }
  } else {
    try {
      shell::parse_argument(argv[1], *context);
    } catch (const std::exception& e) {
      out.write(console::Stream::Output, shell::error_line(e));
      return kCommandFailed;
    }
  }
  return 0;
}
