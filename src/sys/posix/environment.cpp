// The process environment on POSIX: getenv and setenv, the bytes taken as they are; many
// variables at once by one new `environ`.

#include "sys/environment.hpp"

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <unordered_map>

namespace tidewell::environment {
namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool refused(std::string_view name, std::string_view value) {
  return name.empty() || name.find('=') != std::string_view::npos || holds_nul(name) || holds_nul(value);
}

// What set_all() made: the entries it added and the array `environ` was last given, for the
// whole run (the environment may be read up to the process's last moment, so never freed).
struct Made {
  std::deque<std::string> entries;  // "NAME=value", each where it was made
  std::vector<char*> array;
};

Made& made() {
  static Made* const kept = new Made;
  return *kept;
}

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    if (holds_nul(name)) return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  void set(std::string_view name, std::string_view value, Existing existing) override {
    if (refused(name, value)) return;
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), existing == Existing::Replace ? 1 : 0);
  }

  // setenv looks for the name through the whole environment each time, so that a .env of
  // 200,000 names took most of a minute: here the environment is read once into an index, and
  // one new array of entries takes the place of `environ`. As with setenv, the entries stay
  // for the whole run; a later setenv copies the array into one of its own.
  void set_all(const std::vector<Variable>& variables, Existing existing) override {
    std::vector<char*> entries;
    std::unordered_map<std::string_view, std::size_t> slot;  // name: its entry (the first, as getenv reads)
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      slot.emplace(text.substr(0, text.find('=')), entries.size());
      entries.push_back(*entry);
    }
    bool changed = false;
    for (const Variable& v : variables) {
      if (refused(v.name, v.value)) continue;
      auto found = slot.find(v.name);
      if (found != slot.end() && existing == Existing::Keep) continue;
      std::string& entry = made().entries.emplace_back(v.name);
      entry += '=';
      entry += v.value;
      char* text = entry.data();
      if (found != slot.end()) {
        entries[found->second] = text;
      } else {
        slot.emplace(std::string_view(text, v.name.size()), entries.size());
        entries.push_back(text);
      }
      changed = true;
    }
    if (!changed) return;
    entries.push_back(nullptr);
    made().array = std::move(entries);  // the one before, if any, was copied above
    environ = made().array.data();
  }
};

}  // namespace

Environment& process() {
  static ProcessEnvironment environment;
  return environment;
}

std::string_view home_variable() { return "HOME"; }

}  // namespace tidewell::environment
