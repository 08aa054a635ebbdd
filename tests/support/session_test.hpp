#pragma once
// The fixture of the session tests, shared by session_test.cpp and its POSIX part
// (session_posix_test.cpp) so that they make one suite: a working directory in a temporary
// folder, the session of the account elder opened on it at a fixed instant, and the log
// captured.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/error.hpp"
#include "log_capture.hpp"
#include "service/session.hpp"
#include "store/workspace.hpp"
#include "sys/clock.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing {

class SessionTest : public ::testing::Test {
 protected:
  // Second section: {"iss":"church","missionId":42}, standard base64 with padding.
  static inline const std::string kToken =
      "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJjaHVyY2giLCJtaXNzaW9uSWQiOjQyfQ==.c2lnbmF0dXJl";

  // The session of elder with the origins https://127.0.0.1:1 (service) and :2 (identity), on
  // the temporary folder (work_ opened afresh). Throws what Session::open throws.
  std::unique_ptr<service::Session> create() {
    work_.emplace(workspace::Workspace::open(dir_.path()));
    return service::Session::open({"elder", "pw"},
                                  service::Connection{.origins = {"https://127.0.0.1:1", "https://127.0.0.1:2"}},
                                  *work_, clock_);
  }
  // What create() throws, as shown to the user; "(no error)" when it opens.
  std::string create_error() {
    try {
      create();
    } catch (const Error& e) {
      return e.display();
    }
    return "(no error)";
  }
  // Records the session's account (the one create() opens) as the owner of what the folder holds.
  void record_account(std::uint64_t since = 0) {
    dir_.write("account.json", R"({"service_origin":"https://127.0.0.1:1","identity_origin":"https://127.0.0.1:2",)"
                               R"("username":"elder","since":)" +
                                   std::to_string(since) + "}");
  }

  TempDir dir_;
  std::optional<workspace::Workspace> work_;
  clock::FixedClock clock_{clock::Instant{} + std::chrono::hours(24 * 365 * 55)};
  LogCapture log_;
};

}  // namespace tidewell::testing
