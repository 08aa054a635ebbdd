// Fuzzes the timeline reader and the debug rendering of values.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

#include "domain/persons.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  try {
    if (auto events = persons::TimelineEvent::parse_list_text(text))
      for (const auto& event : *events) (void)persons::name(event.timelineItemType);
  } catch (const Error&) {
    // Not JSON, or nested too deep outside the events: refused as a whole.
  }
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  (void)json::debug_render(value);
  return 0;
}
