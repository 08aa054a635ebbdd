#pragma once
// The one client of the referral-management service: the account settings, the HTTP client
// with its cookie jar, the bearer token, and the bridge configuration found at start-up.

#include <optional>

#include "env.hpp"
#include "platform/clock.hpp"
#include "velloc/config.hpp"

namespace tidewell::church {

class ChurchClient {
 public:
  // Builds the client from the settings: reads "bearer.token" and "cookies.json" from the
  // working directory (creating an empty "cookies.json" when missing) and loads the stored
  // bridge configuration. Sends nothing. Throws Error when a stored file cannot be used.
  static ChurchClient create(env::Env env, const clock::Clock& clock = clock::system());

  env::Env env;
  std::optional<velloc::config::Config> velloc_config;
  const clock::Clock* clock;
};

}  // namespace tidewell::church
