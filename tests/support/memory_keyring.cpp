/*
 * One switch, reachable_, decides whether look-ups and stores reach the map; entries already held
 * survive a spell of being unavailable.
 */
#include "memory_keyring.hpp"

#include "lib/error.hpp"

namespace tidewell::testing {

keyring::Lookup MemoryCredentialStore::lookup(const std::string& name) {
  if (reachable_ == keyring::Store::Unavailable) return {};
  auto found = entries_.find(name);
  // The store answered but has no such entry, which callers can tell from a store that is
  // unavailable.
  if (found == entries_.end()) return {keyring::Store::Answered, std::nullopt};
  return {keyring::Store::Answered, found->second};
}

void MemoryCredentialStore::store(const std::string& name, const std::string& secret) {
  if (reachable_ == keyring::Store::Unavailable)
    throw Error("No credential store is available", {"the memory store is unavailable"});
  // Replaces an earlier secret of the same name.
  entries_[name] = secret;
}

std::string MemoryCredentialStore::how_to_remove(std::string_view name) const {
  return "remove the entry " + std::string(name) + " from the memory store";
}

}  // namespace tidewell::testing
