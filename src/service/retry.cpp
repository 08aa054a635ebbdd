#include "service/retry.hpp"

#include "service/session.hpp"

namespace tidewell::service {

Error Tries::exceeded() const {
  if (!last_) return Error("Max tries exceeded");
  return Error::wrap("Max tries exceeded", *last_);
}

void sign_in_again(Session& session) { session.login(); }

}  // namespace tidewell::service
