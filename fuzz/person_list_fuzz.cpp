// Fuzzes the tolerant people-list reader and the debug rendering of its bad elements: every
// person read is also written in the cache form and read back, which must give the same.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "persons.hpp"
#include "platform/json.hpp"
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
  for (const auto& person : persons::Person::parse_lossy(std::move(value))) {
    if (persons::Person::from_json(person.to_json()) != person) {
      std::fprintf(stderr, "a person changed in the cache form round trip\n");
      std::abort();
    }
  }
  return 0;
}
