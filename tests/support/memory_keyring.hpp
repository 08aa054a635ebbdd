#pragma once
// A credential store held in memory, for tests of what looks up or keeps the password: it
// answers or is unavailable as the test says, and reaches no real store.

#include <map>
#include <string>

#include "sys/keyring.hpp"

namespace tidewell::testing {

class MemoryCredentialStore final : public keyring::CredentialStore {
 public:
  // An answering store holding `entries`.
  explicit MemoryCredentialStore(std::map<std::string, std::string> entries = {}) : entries_(std::move(entries)) {}

  // Store::Unavailable: look-ups find nothing and store() throws, as without a store.
  void set_reachable(keyring::Store reachable) { reachable_ = reachable; }

  keyring::Lookup lookup(const std::string& name) override;
  void store(const std::string& name, const std::string& secret) override;
  // "remove the entry <name> from the memory store"
  std::string how_to_remove(std::string_view name) const override;

  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
  keyring::Store reachable_ = keyring::Store::Answered;
};

}  // namespace tidewell::testing
