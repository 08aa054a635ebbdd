#pragma once
// The samples of the bridge's config file tests, shared by config_test.cpp and its POSIX part
// (config_posix_test.cpp): a stored file's text, and a config whose members are each out of
// the ordinary (a negative time, quotes and letters beyond ASCII, the largest zone number).

#include <cstdint>

#include "bridge/config.hpp"

namespace tidewell::testing {

// A config file as a previous run stored it.
inline const char* const kStoredConfig =
    R"({"last_transfer_start":1700000000,"zone_chats":{"7":"chat-7"},"velloc_socket":"h:1","name":"N"})";

inline velloc::config::Config config_sample() {
  velloc::config::Config c;
  c.last_transfer_start = -86400;
  c.zone_chats = {{7, " chat with \"quotes\" é "}, {UINT64_MAX, "max"}, {0, ""}};
  c.velloc_socket = "relay.local:9000";
  c.name = "Velloc Ñ";
  return c;
}

}  // namespace tidewell::testing
