#include "church.hpp"

namespace tidewell::church {

ChurchClient ChurchClient::create(env::Env env, const clock::Clock& clock) {
  auto config = velloc::config::Config::potential_load(env);
  return ChurchClient{std::move(env), std::move(config), &clock};
}

}  // namespace tidewell::church
