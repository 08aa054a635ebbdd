// Fuzzes the tolerant timeline reader and the debug rendering of its bad elements.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>

#include "domain/persons.hpp"
#include "lib/json.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  (void)json::debug_render(value);
  for (const auto& event : persons::TimelineEvent::parse_lossy(std::move(value)))
    (void)persons::name(event.timelineItemType);
  return 0;
}
