// Fuzzes the relay message reader and its debug form. A message that reads is written back
// as a JSON object and must read as the same message.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support.hpp"
#include "bridge/bridge.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  (void)velloc::debug_quote(input);

  auto message = velloc::Message::parse(input);
  if (!message) return 0;
  (void)message->debug();
  nlohmann::json again = {{"chat_id", message->chat_id}, {"content", message->content}, {"sender", message->sender}};
  if (velloc::Message::parse(again.dump()) != message) {
    std::fprintf(stderr, "the message changed when written back and read again\n");
    std::abort();
  }
  return 0;
}
