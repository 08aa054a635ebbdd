#include "app/context.hpp"

#include "app/env.hpp"

namespace tidewell::shell {
namespace {

// In the menu, after the identity provider refused the password: asks for it again (hidden,
// twice), offers to keep it where that helps, and hands it to the client. Nothing otherwise.
void ask_again_if_refused(Context& context) {
  Password& password = context.password;
  if (!password.refused || context.mode != Mode::Menu) return;
  context.console.write(console::Stream::Error, "The identity provider did not accept the password from " +
                                                    env::describe(password.origin) + ". Type it again.\n");
  std::string typed = env::ask_password(password.identity_domain);
  env::PasswordOrigin origin{env::PasswordSource::Typed, {}, false};
  const env::PasswordSource before = password.origin.source;
  if (before == env::PasswordSource::Environment || before == env::PasswordSource::DotenvFile) {
    // The credential store would not help: the setting still wins at the next start.
    context.console.write(console::Stream::Error,
                          "This password serves this run only: the next start takes the "
                          "password from " +
                              env::describe(password.origin) + " again. " +
                              env::how_to_change(password.origin, context.credentials) + "\n");
  } else {
    origin.kept =
        env::offer_to_keep_password(typed, env::probe_credential_store(context.credentials), context.credentials);
  }
  context.client.set_password(std::move(typed));
  password.origin = std::move(origin);
  password.refused = false;
}

}  // namespace

std::vector<persons::Person> ClientService::get_cached_people_list() {
  ask_again_if_refused(context_);
  return context_.client.get_cached_people_list();
}

std::vector<persons::TimelineEvent> ClientService::get_person_timeline(const persons::Person& person) {
  ask_again_if_refused(context_);
  return context_.client.get_person_timeline(person);
}

std::optional<std::string> ClientService::people_list_source() const { return context_.client.people_list_file(); }

void ClientService::tell_activity(ActivitySink sink) {
  if (!sink) return context_.client.tell_activity({});
  context_.client.tell_activity([sink = std::move(sink)](service::ChurchClient::Activity activity) {
    sink(activity == service::ChurchClient::Activity::SigningIn ? Activity::SigningIn
                                                                : Activity::DownloadingPeopleList);
  });
}

void ClientService::get_person_timelines(const std::vector<const persons::Person*>& people, const TimelineSink& sink) {
  ask_again_if_refused(context_);
  context_.client.get_person_timelines(people, sink);
}

}  // namespace tidewell::shell
