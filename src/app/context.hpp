#pragma once
// What the commands work on: the client, the working directory and the clock, how the run
// was started, and the service as the commands reach it (through the client, asking again
// for a password the identity provider refused).

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/env.hpp"
#include "bridge/config.hpp"
#include "domain/jobs.hpp"
#include "service/church.hpp"
#include "store/workspace.hpp"
#include "sys/clock.hpp"
#include "sys/files.hpp"
#include "sys/keyring.hpp"
#include "sys/console.hpp"

namespace tidewell::shell {

// How the commands are run: one word from the command line, or from the menu (where a
// refused password is asked for again).
enum class Mode { CommandLine, Menu };

// The account's password as the shell sees it: where it came from (for the message of a
// refused sign-in), the identity provider's host (shown when it is asked for again), and
// whether the identity provider refused it last time.
struct Password {
  env::PasswordOrigin origin;
  std::string identity_domain;
  bool refused = false;
};

// What the commands work on. The client, the working directory and the clock must outlive
// the context.
struct Context {
  service::ChurchClient& client;
  const workspace::Workspace& work;
  const clock::Clock& clock;
  // The bridge configuration found at start-up; `settings` replaces it.
  std::optional<velloc::config::Config> velloc_config;
  Password password = {};
  Mode mode = Mode::CommandLine;
  // The working directory's run lock, held from start-up (Workspace::lock) until a command
  // that keeps no file there lets other runs in (the bridge, once it is set up).
  std::unique_ptr<files::FileLock> run_lock{};
  // Where results are written, prompts shown and messages given; it must outlive the context.
  console::Console& console = console::standard();
  // Where a password typed again is offered to be kept, and whose words say how to remove a
  // kept one; it must outlive the context.
  keyring::CredentialStore& credentials = keyring::system();
  // Requested when the user asks a command to stop (Ctrl-C, a request to terminate, a closed
  // terminal); the client's connection abandons its requests on its token.
  std::stop_source stop{};
};

// The jobs and the bridge setup reach the service through the client, each call after the
// password has been asked for again when the identity provider refused it (in the menu only:
// hidden, twice, then offered to be kept where that helps). `context` must outlive it. Each
// call throws what the client's call throws, and Error when the password prompt fails.
class ClientService : public jobs::Service, public velloc::config::PeopleSource {
 public:
  explicit ClientService(Context& context) : context_(context) {}
  std::vector<persons::Person> get_cached_people_list() override;
  std::vector<persons::TimelineEvent> get_person_timeline(const persons::Person& person) override;
  std::optional<std::string> people_list_source() const override;
  void tell_activity(ActivitySink sink) override;
  void get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink) override;

 private:
  Context& context_;
};

}  // namespace tidewell::shell
