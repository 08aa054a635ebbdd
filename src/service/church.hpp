#pragma once
// The one client of the referral-management service: the account settings, the HTTP client
// with its cookie jar, the bearer token, and the bridge configuration found at start-up.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bearer.hpp"
#include "env.hpp"
#include "origins.hpp"
#include "persons.hpp"
#include "platform/clock.hpp"
#include "platform/cookie_jar.hpp"
#include "platform/http.hpp"
#include "velloc/config.hpp"

namespace tidewell::church {

class ChurchClient {
 public:
  // Builds the client from the settings and the origins of SERVICE_ORIGIN and
  // IDENTITY_ORIGIN: reads "bearer.token" (none when missing: info "No bearer token saved";
  // none either when it cannot be read, is a folder, is empty, is not UTF-8 or does not
  // decode: a warning with the reason, so that the next download signs in again) and
  // "cookies.json" (created empty, mode 0600, when missing: info "No cookies saved") from the
  // working directory, builds the HTTP client and loads the stored bridge configuration.
  // Sends nothing. Throws Error when the cookie file cannot be read, created or loaded (the
  // message names it and says that removing it makes the next download sign in again), the
  // HTTP client cannot be built ("Couldn't build the HTTP client") or the bridge
  // configuration fails.
  // `clock` is kept by the client and its cookie jar: it must outlive the client.
  static ChurchClient create(env::Env env, const clock::Clock& clock = clock::system());
  // Same, with the origins given; `clock` must outlive the client.
  static ChurchClient create(env::Env env, origins::Origins origins, const clock::Clock& clock = clock::system());

  // "bearer.token" and "cookies.json" in the working directory.
  std::filesystem::path token_path() const;
  std::filesystem::path cookies_path() const;

  // Replaces "bearer.token" as a whole by `token` exactly, without a line end, mode 0600,
  // through the atomic writer (a symlink planted at the name is replaced, never followed).
  // Throws Error "Could not ..." naming the file; the old file is then left as it was.
  void write_token_file(const std::string& token) const;

  // Replaces "cookies.json" by the whole jar (mode 0600) through the atomic writer. Throws
  // Error when it cannot; the old file is then left as it was.
  void save_cookies() const;

  // Signs in from an emptied jar: start page, state token, introspect, identify, password,
  // success link, bearer token. Writes "cookies.json" and "bearer.token", stores the token in
  // `bearer_token` and returns it. Throws Error at the first step that fails; `bearer_token`
  // then keeps its earlier value. No log line carries a secret.
  bearer::BearerToken login();

  // The mission's people list: from a cache file in "people_lists" younger than an hour,
  // otherwise downloaded by get_people_list() and written to a new cache file named by the
  // call's start. Throws Error when the cache cannot be listed, read or written, a fresh
  // cache file is not JSON, the clock stands before 1970 ("Your clock is wrong"), or the
  // download fails.
  std::vector<persons::Person> get_cached_people_list();

  // Downloads the people list with the bearer token, signing in when none is held; at most
  // three requests, the token emptied after each failed one. Throws the sign-in's Error, or
  // "Max tries exceeded".
  std::vector<persons::Person> get_people_list();

  // Downloads one person's timeline with the session cookies (no Authorization header),
  // signing in again after each failed request; at most three requests. Throws the
  // sign-in's Error, or "Max tries exceeded".
  std::vector<persons::TimelineEvent> get_person_timeline(const persons::Person& person);

  env::Env env;
  std::optional<bearer::BearerToken> bearer_token;
  std::optional<velloc::config::Config> velloc_config;
  origins::Origins origins;
  // Held by pointer so their addresses survive moves of the client: the HTTP client keeps
  // a reference to the jar. The jar is declared first so that it outlives the HTTP client.
  std::unique_ptr<cookie_jar::CookieJar> cookie_jar;
  std::unique_ptr<http::Client> http;
  // Not owned: the clock given to create(), which must outlive the client.
  const clock::Clock* clock;
};

}  // namespace tidewell::church
