#include "app/commands.hpp"

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/config.hpp"
#include "domain/jobs.hpp"
#include "domain/report.hpp"
#include "lib/text.hpp"
#include "sys/cancel.hpp"

namespace tidewell::commands {
namespace {

// Runs `job` (given the context's stop token) while listening for a request to stop: the first
// one stops the job at its next transfer, the job keeps its work and says so, the line is
// written on standard error and the process ends as the request ends it by default (130 for
// Ctrl-C in a shell). A second request ends the process at once.
template <typename Job>
auto run_stoppable(shell::Context& context, Job&& job) -> decltype(job(std::stop_token())) {
  cancel::Listener listener({}, context.stop);
  try {
    return job(context.stop.get_token());
  } catch (const std::exception& e) {
    if (!listener.requested()) throw;
    const auto* stopped = dynamic_cast<const cancel::Stopped*>(&e);
    context.console.write(console::Stream::Error, (stopped ? stopped->message() : cancel::Stopped().message()) + "\n");
    listener.end_process();
  }
}

report::Report generate_report(shell::Context& context) {
  shell::ClientService service(context);
  return run_stoppable(context, [&](std::stop_token stop) {
    return jobs::generate_report(service, context.work, context.clock, {progress::Draw::Auto, &context.console}, stop);
  });
}

void report(shell::Context& context) {
  std::optional<report::Report> today = report::Report::read_report(context.work, context.clock);
  if (!today) today = generate_report(context);
  std::ostringstream listed;
  std::string text = today->pretty_print(listed);
  context.console.write(console::Stream::Output, listed.str() + text + "\n");
}

void generate(shell::Context& context) { generate_report(context); }

void average(shell::Context& context) {
  shell::ClientService service(context);
  auto averages = run_stoppable(context, [&](std::stop_token stop) {
    return jobs::get_average(service, context.work, context.clock, {progress::Draw::Auto, &context.console}, stop);
  });
  context.console.write(console::Stream::Output, average_lines(averages));
}

void velloc_bridge(shell::Context& context) {
  shell::ClientService service(context);
  if (!context.velloc_config)
    context.velloc_config = velloc::config::Config::force_load(service, context.work, context.clock, context.console);
  // From here the bridge reads and writes no file of the working directory, and it may run
  // for days: other runs may work there meanwhile.
  context.run_lock.reset();
  velloc::main(context.velloc_config, service, context.work, context.clock, context.console);
}

void settings(shell::Context& context) {
  shell::ClientService service(context);
  std::optional<velloc::config::Config> config = velloc::config::Config::potential_load(context.work);
  if (config) {
    velloc::config::Config::update(*config, service, context.work, context.console);
  } else {
    config = velloc::config::Config::force_load(service, context.work, context.clock, context.console);
  }
  context.velloc_config = std::move(config);
}

void exit(shell::Context&) {}

constexpr Needs kServiceAndFiles = Needs::Service | Needs::Workspace;

constexpr Command kTable[] = {
    {"report", "Reads today's report of uncontacted referrals or fetches a new one", kServiceAndFiles, Then::Menu,
     report},
    {"generate", "Generates a new list of uncontacted referrals, regardless of the cache.", kServiceAndFiles,
     Then::Menu, generate},
    {"average", "Gets the average contact time in minutes between zones", kServiceAndFiles, Then::Menu, average},
    {"velloc", "Connects to Velloc and responds to messages", kServiceAndFiles | Needs::Terminal, Then::End,
     velloc_bridge},
    {"settings", "Change the settings for Velloc", kServiceAndFiles | Needs::Terminal, Then::Menu, settings},
    {"exit", "Exits the program", Needs::Nothing, Then::End, exit},
};

}  // namespace

std::span<const Command> table() { return kTable; }

std::string average_lines(const std::unordered_map<std::string, std::uint64_t>& averages) {
  std::vector<std::pair<std::string_view, std::uint64_t>> zones(averages.begin(), averages.end());
  std::sort(zones.begin(), zones.end());
  std::string lines;
  for (const auto& [zone, minutes] : zones)
    lines += text::escape_controls(zone) + ": " + std::to_string(minutes) + "\n";
  return lines;
}

const Command* find(std::string_view word) {
  for (const Command& command : kTable)
    if (command.word == word) return &command;
  return nullptr;
}

}  // namespace tidewell::commands
