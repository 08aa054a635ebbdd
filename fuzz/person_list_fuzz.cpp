// Fuzzes the people-list reader and the debug rendering of its bad elements. For a text nested
// within the reader's limit, the list read must be what reading each element of the parsed
// document's list on its own gives, and every person read is also written in the cache form
// and read back, which must give the same.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "domain/persons.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"
#include "support.hpp"

using namespace tidewell;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// parse_list_stream's result for `input`, or nothing when it refused the text as JSON;
// `threw` tells which.
std::optional<std::vector<persons::Person>> streamed(const std::string& input, bool& threw) {
  std::istringstream in(input);
  threw = false;
  try {
    return persons::Person::parse_list_stream(in);
  } catch (const Error&) {
    threw = true;
    return std::nullopt;
  }
}

// The deepest nesting of brackets in `text`, strings passed over.
std::size_t nesting(const std::string& text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(fuzz::text(data, size));
  bool threw = false;
  auto list = streamed(input, threw);

  // Inside a container nested deeper than the readers' limit nothing is read, so there the
  // streaming readers and the parser may judge a text differently; only crashes count.
  if (nesting(input) > json::kMaxDepth) return 0;

  auto value = nlohmann::json::parse(input, nullptr, false);
  if (value.is_discarded()) {
    if (!threw) fail("the streaming reader read a text that is not JSON");
    return 0;
  }
  if (threw) fail("the streaming reader refused valid JSON");
  (void)json::debug_render(value);
  bool is_list = value.is_object() && value.contains("persons") && value["persons"].is_array();
  if (list.has_value() != is_list) fail("parse_list_stream misjudged the document's shape");
  if (!list) return 0;

  // Each element read on its own, from the parsed document written out again.
  std::vector<persons::Person> one_by_one;
  for (const auto& element : value["persons"]) {
    bool element_threw = false;
    auto alone = streamed(nlohmann::json{{"persons", nlohmann::json::array({element})}}.dump(), element_threw);
    if (element_threw || !alone) fail("an element of a parsed list does not read as a list of its own");
    one_by_one.insert(one_by_one.end(), alone->begin(), alone->end());
  }
  if (*list != one_by_one) fail("the list read other persons than its elements on their own");

  for (const auto& person : *list) {
    bool cache_threw = false;
    auto back = streamed(nlohmann::json{{"persons", nlohmann::json::array({person.to_json()})}}.dump(), cache_threw);
    if (cache_threw || !back || back->size() != 1 || back->front() != person)
      fail("a person changed in the cache form round trip");
  }
  return 0;
}
