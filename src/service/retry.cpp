/*
 * Serves with_retries between attempts, by a stop check and then a sign-in or pause, and after the
 * last one, by wrapping the kept failure.
 */
#include "service/retry.hpp"

#include "app/log_targets.hpp"
#include "service/session.hpp"

namespace tidewell::service {

Error Tries::exceeded() const {
  if (!last_) return Error("Max tries exceeded");
  return Error::wrap("Max tries exceeded", *last_);
}

void throw_if_stopped(Session& session) { session.http().throw_if_stopped(); }

void recover(Session& session, int failures) {
  throw_if_stopped(session);
  // Also true of a session that has not signed in yet, whatever token it loaded.
  if (!session.signed_in_within(kFreshSignIn)) {
    session.login();
    return;
  }
  const std::chrono::milliseconds pause = retry_pause(failures);
  log::church().info("Signed in less than a minute ago; asking again in {} ms without signing in", pause.count());
  session.clock().sleep_for(pause);
}

}  // namespace tidewell::service
