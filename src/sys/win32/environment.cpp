// The process environment on Windows: GetEnvironmentVariableW and SetEnvironmentVariableW,
// UTF-8 outside, UTF-16 inside (a variable set to the empty string stays set, where the C
// runtime's _putenv_s would remove it); many variables at once by one new environment block.
// Names are matched without regard to case, as Windows matches them.

#include "sys/environment.hpp"

#include <cwchar>
#include <string>
#include <unordered_map>
#include <vector>

#include "sys/win32/wide.hpp"

namespace tidewell::environment {
namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool refused(std::string_view name, std::string_view value) {
  return name.empty() || name.find('=') != std::string_view::npos || holds_nul(name) || holds_nul(value);
}

// `name` as Windows compares environment names: upper case, letter by letter.
std::wstring folded(std::wstring name) {
  if (!name.empty()) ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

std::optional<std::wstring> get_wide(const std::wstring& name) {
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();  // set, and empty
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size it needs, its terminating NUL included
  }
}

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    if (name.empty() || holds_nul(name)) return std::nullopt;
    std::optional<std::wstring> value = get_wide(win32::widen(name));
    if (!value) return std::nullopt;
    return win32::narrow(*value);
  }

  void set(std::string_view name, std::string_view value, Existing existing) override {
    if (refused(name, value)) return;
    const std::wstring wide_name = win32::widen(name);
    if (existing == Existing::Keep && get_wide(wide_name)) return;
    ::SetEnvironmentVariableW(wide_name.c_str(), win32::widen(value).c_str());
  }

  // SetEnvironmentVariableW looks for the name through the whole block and copies it each
  // time: here the block is read once into an index and given back whole, once, by
  // SetEnvironmentStringsW. Should the system refuse the new block, each is set in turn.
  void set_all(const std::vector<Variable>& variables, Existing existing) override {
    std::vector<std::wstring> entries;                   // "NAME=value"
    std::unordered_map<std::wstring, std::size_t> slot;  // the folded name: its entry
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
      for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // The drive's current folders ("=C:=C:\...") begin with "=": their names go to the next.
        const std::size_t equals = text.find(L'=', 1);
        slot.emplace(folded(std::wstring(text.substr(0, equals))), entries.size());
        entries.emplace_back(text);
      }
      ::FreeEnvironmentStringsW(block);
    }
    bool changed = false;
    for (const Variable& v : variables) {
      if (refused(v.name, v.value)) continue;
      std::wstring name = win32::widen(v.name);
      auto found = slot.find(folded(name));
      if (found != slot.end() && existing == Existing::Keep) continue;
      std::wstring entry = name + L'=' + win32::widen(v.value);
      if (found != slot.end()) {
        entries[found->second] = std::move(entry);
      } else {
        slot.emplace(folded(std::move(name)), entries.size());
        entries.push_back(std::move(entry));
      }
      changed = true;
    }
    if (!changed) return;
    std::wstring block;
    for (const std::wstring& entry : entries) {
      block += entry;
      block += L'\0';
    }
    block += L'\0';
    if (::SetEnvironmentStringsW(block.data())) return;
    for (const Variable& v : variables) set(v.name, v.value, existing);
  }
};

}  // namespace

Environment& process() {
  static ProcessEnvironment environment;
  return environment;
}

std::string_view home_variable() { return "USERPROFILE"; }

}  // namespace tidewell::environment
