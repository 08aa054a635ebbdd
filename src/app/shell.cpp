#include "app/shell.hpp"

#include <array>
#include <iostream>

#include "domain/jobs.hpp"
#include "service/origins.hpp"
#include "lib/error.hpp"
#include "sys/prompt.hpp"
#include "lib/text.hpp"
#include "domain/report.hpp"
#include "bridge/bridge.hpp"
#include "bridge/config.hpp"

namespace tidewell::shell {
namespace {

struct Command {
  const char* word;
  const char* description;
};

constexpr std::array<Command, 6> kCommands = {{
    {"report", "Reads today's report of uncontacted referrals or fetches a new one"},
    {"generate", "Generates a new list of uncontacted referrals, regardless of the cache."},
    {"average", "Gets the average contact time in minutes between zones"},
    {"velloc", "Connects to Velloc and responds to messages"},
    {"settings", "Change the settings for Velloc"},
    {"exit", "Exits the program"},
}};

// In the menu, after the identity provider refused the password: asks for it again (hidden,
// twice), offers to keep it where that helps, and hands it to the client. Nothing otherwise.
void ask_again_if_refused(Context& context) {
  Password& password = context.password;
  if (!password.refused || context.mode != Mode::Menu) return;
  std::cerr << "The identity provider did not accept the password from " << env::describe(password.origin)
            << ". Type it again.\n"
            << std::flush;
  std::string typed = env::ask_password(password.identity_domain);
  env::PasswordOrigin origin{env::PasswordSource::Typed, {}, false};
  const env::PasswordSource before = password.origin.source;
  if (before == env::PasswordSource::Environment || before == env::PasswordSource::DotenvFile) {
    // The credential store would not help: the setting still wins at the next start.
    std::cerr << "This password serves this run only: the next start takes the password from "
              << env::describe(password.origin) << " again. " << env::how_to_change(password.origin) << "\n"
              << std::flush;
  } else {
    origin.kept = env::offer_to_keep_password(typed, env::probe_credential_store());
  }
  context.client.set_password(std::move(typed));
  password.origin = std::move(origin);
  password.refused = false;
}

// The jobs and the bridge setup reach the service through the client, each call after the
// password has been asked for again when the identity provider refused it.
class ClientService : public jobs::Service, public velloc::config::PeopleSource {
 public:
  explicit ClientService(Context& context) : context_(context) {}
  std::vector<persons::Person> get_cached_people_list() override {
    ask_again_if_refused(context_);
    return context_.client.get_cached_people_list();
  }
  std::vector<persons::TimelineEvent> get_person_timeline(const persons::Person& person) override {
    ask_again_if_refused(context_);
    return context_.client.get_person_timeline(person);
  }
  std::optional<std::string> people_list_source() const override { return context_.client.people_list_file(); }
  void get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink) override {
    ask_again_if_refused(context_);
    context_.client.get_person_timelines(people, sink);
  }

 private:
  Context& context_;
};

// The error shown for a refused sign-in: what happened, where the password came from and what
// to do, with the refusal's causes.
Error refused_sign_in(const service::SignInRefused& refused, const Context& context) {
  std::string message = refused.message() + ".\nThe password came from " + env::describe(context.password.origin) +
                        ". ";
  if (context.mode == Mode::Menu) {
    message += "The next command that needs the service asks for it again.";
  } else {
    message += env::how_to_change(context.password.origin);
  }
  message += " If the user name is wrong, correct CHURCH_USERNAME.";
  return Error(std::move(message), refused.causes());
}

report::Report generate(Context& context) {
  ClientService service(context);
  return jobs::generate_report(service, context.work, context.clock);
}

void run_settings(Context& context) {
  ClientService service(context);
  std::optional<velloc::config::Config> config = velloc::config::Config::potential_load(context.work);
  if (config) {
    velloc::config::Config::update(*config, service, context.work);
  } else {
    config = velloc::config::Config::force_load(service, context.work, context.clock);
  }
  context.velloc_config = std::move(config);
}

Error unknown_usage(const std::string& word) {
  return Error("Unknown usage '" + word + "' - run without arguments to see options");
}

}  // namespace

bool is_help_word(std::string_view word) { return word == "help" || word == "-h" || word == "--help"; }

std::string help_text() {
  std::string text = "Tidewell - a tool to get and parse a list of referrals from referral manager.\n";
  for (const Command& c : kCommands) {
    text += "  ";
    text += c.word;
    text += " - ";
    text += c.description;
    text += "\n";
  }
  text += "\nRun without arguments for a menu of these, or with one word to run it once.\n";
  text += "  help, -h, --help - Prints this text\n";
  text += "  --version - Prints the version\n";
  text +=
      "\nSettings, from the environment or from NAME=value lines in a .env file in the current folder or one "
      "above it:\n"
      "  CHURCH_USERNAME - the church account's user name (asked for when missing)\n"
      "  CHURCH_PASSWORD - its password (else the credential store; asked for when missing)\n"
      "  WORKING_PATH - the folder where tidewell keeps its files (asked for when missing)\n";
  text += std::string("  SERVICE_ORIGIN - the referral manager's origin (default ") +
          origins::default_service_origin() + ")\n";
  text += std::string("  IDENTITY_ORIGIN - the identity provider's origin (default ") +
          origins::default_identity_origin() + ")\n";
  text +=
      "  CURL_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR - the CA certificates to trust (default: the system's)\n"
      "  TIDEWELL_LOG - the log filter, e.g. info or warn,tidewell::church=info (default: errors only)\n"
      "  TIDEWELL_PARALLEL_REQUESTS - timeline requests in flight at once, 1 to 16 (default 1)\n"
      "  NO_COLOR - when set, nothing is coloured\n"
      "\nExit status: 0 done, 1 the command failed, 2 not a command word, 101 start-up failed, 130 interrupted.\n"
      "More in the README: /usr/share/doc/tidewell/README.md when installed from the .deb (share/doc/tidewell\n"
      "under the prefix of `cmake --install`), README.md in the source tree.\n";
  return text;
}

namespace {

bool run_command(const std::string& word, Context& context) {
  if (word == "report") {
    std::optional<report::Report> today = report::Report::read_report(context.work, context.clock);
    if (!today) today = generate(context);
    std::string text = today->pretty_print();
    std::cout << text << "\n" << std::flush;
    return true;
  }
  if (word == "generate") {
    generate(context);
    return true;
  }
  if (word == "average") {
    ClientService service(context);
    auto averages = jobs::get_average(service, context.work, context.clock);
    for (const auto& [zone, minutes] : averages)
      std::cout << text::escape_controls(zone) << ": " << minutes << "\n";
    std::cout << std::flush;
    return true;
  }
  if (word == "velloc") {
    ClientService service(context);
    velloc::main(context.velloc_config, service, context.work, context.clock);
    return false;
  }
  if (word == "settings") {
    run_settings(context);
    return true;
  }
  if (word == "exit") return false;
  if (is_help_word(word)) {
    std::cout << help_text() << std::flush;
    return false;
  }
  throw unknown_usage(word);
}

}  // namespace

bool parse_argument(const std::string& word, Context& context) {
  try {
    return run_command(word, context);
  } catch (const service::SignInRefused& refused) {
    context.password.refused = true;
    throw refused_sign_in(refused, context);
  }
}

bool is_command_word(std::string_view word) {
  for (const Command& c : kCommands)
    if (word == c.word) return true;
  return false;
}

std::string unknown_word_text(const std::string& word) {
  std::string text = error_line(unknown_usage(word));
  const char* nearest = nullptr;
  std::size_t best = 3;  // suggestions are at most two edits away
  for (const Command& c : kCommands) {
    std::size_t distance = text::edit_distance(word, c.word);
    if (distance < best) {
      best = distance;
      nearest = c.word;
    }
  }
  if (nearest) text += std::string("Did you mean `") + nearest + "`? ";
  return text + "`tidewell help` lists the commands.\n";
}

std::string error_line(const std::exception& error) {
  // An error may quote what the service sent; its control characters are escaped.
  return "Ran into an error while processing: " + text::escape_controls(display(error), text::LineFeeds::Keep) + "\n";
}

void menu_loop(Context& context) {
  context.mode = Mode::Menu;
  std::vector<std::string> words;
  for (const Command& c : kCommands) words.emplace_back(c.word);
  for (;;) {
    std::size_t choice = prompt::select("Choose an option", words);
    try {
      if (!parse_argument(words[choice], context)) return;
    } catch (const std::exception& e) {
      std::cout << error_line(e) << std::flush;
    }
  }
}

}  // namespace tidewell::shell
