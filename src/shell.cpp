#include "shell.hpp"

#include <array>
#include <iostream>

#include "jobs.hpp"
#include "platform/error.hpp"
#include "platform/prompt.hpp"
#include "platform/text.hpp"
#include "report.hpp"
#include "velloc/bridge.hpp"
#include "velloc/config.hpp"

namespace tidewell::shell {
namespace {

struct Command {
  const char* word;
  const char* description;
};

// Row order is the order of the menu and of the help text. The size must match the rows: a spare
// element would hold a null word, which the comparisons and string building below would
// dereference.
constexpr std::array<Command, 6> kCommands = {{
    {"report", "Reads today's report of uncontacted referrals or fetches a new one"},
    {"generate", "Generates a new list of uncontacted referrals, regardless of the cache."},
    {"average", "Gets the average contact time in minutes between zones"},
    {"velloc", "Connects to Velloc and responds to messages"},
    {"settings", "Change the settings for Velloc"},
    {"exit", "Exits the program"},
}};

// The jobs and the bridge setup reach the service through the client.
class ClientService : public jobs::Service, public velloc::config::PeopleSource {
 public:
  explicit ClientService(service::ChurchClient& client) : client_(client) {}
  std::vector<persons::Person> get_cached_people_list() override { return client_.get_cached_people_list(); }
  std::vector<persons::TimelineEvent> get_person_timeline(const persons::Person& person) override {
    return client_.get_person_timeline(person);
  }
  std::optional<std::string> people_list_source() const override { return client_.people_list_file(); }
  void get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink) override {
    client_.get_person_timelines(people, sink);
  }

 private:
  service::ChurchClient& client_;
};

report::Report generate(Context& context) {
  ClientService service(context.client);
  return jobs::generate_report(service, context.work, context.clock);
}

void run_settings(Context& context) {
  ClientService service(context.client);
  std::optional<velloc::config::Config> config = velloc::config::Config::potential_load(context.work);
  if (config) {
    velloc::config::Config::update(*config, service, context.work);
  } else {
    config = velloc::config::Config::force_load(service, context.work, context.clock);
  }
  context.velloc_config = std::move(config);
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
  return text;
}

bool parse_argument(const std::string& word, Context& context) {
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
    ClientService service(context.client);
    auto averages = jobs::get_average(service, context.work, context.clock);
    for (const auto& [zone, minutes] : averages)
      std::cout << text::escape_controls(zone) << ": " << minutes << "\n";
    std::cout << std::flush;
    return true;
  }
  if (word == "velloc") {
    ClientService service(context.client);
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
  throw Error("Unknown usage '" + word + "' - run without arguments to see options");
}

// Line feeds are kept because messages such as the refused sign-in's span several lines.
std::string error_line(const std::exception& error) {
  // An error may quote what the service sent; its control characters are escaped.
  return "Ran into an error while processing: " + text::escape_controls(display(error), text::LineFeeds::Keep) + "\n";
}

void menu_loop(Context& context) {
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
