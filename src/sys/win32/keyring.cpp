// The credential store on Windows: Credential Manager's generic credentials (CredReadW,
// CredWriteW), one per name, the name being the credential's target (so that `cmdkey` and the
// Credential Manager control panel show it by that name) and its blob the secret's UTF-8
// bytes. Each call is given up after kTimeLimitMs.

#include "sys/keyring.hpp"

// <windows.h> (through wide.hpp) before <wincred.h>, which needs its types.
#include "sys/win32/pool.hpp"
#include "sys/win32/wide.hpp"

#include <wincred.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/error.hpp"

namespace tidewell::keyring {
namespace {

// What a call on the store's thread gives back, shared with that thread: a call that does not
// answer in time is left to finish on its own, and nothing of the caller's is left to it.
template <typename Result>
struct Pending {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  Result result{};
};

// Runs `call` on a thread of its own and waits up to kTimeLimitMs for it; nothing when it has
// not returned by then. `call` must own everything it uses.
template <typename Result, typename Call>
std::optional<Result> within_time_limit(Call call) {
  auto pending = std::make_shared<Pending<Result>>();
  try {
    win32::run_detached([pending, call = std::move(call)]() mutable {
      Result result = call();
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(result);
      pending->done = true;
      pending->done_cv.notify_one();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done_cv.wait_for(lock, std::chrono::milliseconds(kTimeLimitMs), [&] { return pending->done; }))
    return std::nullopt;
  return std::move(pending->result);
}

struct ReadResult {
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> secret;
};

ReadResult read_credential(const std::wstring& target) {
  ReadResult result;
  PCREDENTIALW credential = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    result.error = ::GetLastError();
    return result;
  }
  result.secret.emplace(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  ::CredFree(credential);
  return result;
}

DWORD write_credential(const std::wstring& target, const std::wstring& comment, std::string& secret) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.Comment = const_cast<wchar_t*>(comment.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(secret.data());
  // Kept across sign-ins on this machine, not carried to others with a roaming profile.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const DWORD error = ::CredWriteW(&credential, 0) ? ERROR_SUCCESS : ::GetLastError();
  ::SecureZeroMemory(secret.data(), secret.size());
  return error;
}

class CredentialManager final : public CredentialStore {
 public:
  Lookup lookup(const std::string& name) override {
    std::optional<ReadResult> read =
        within_time_limit<ReadResult>([target = win32::widen(name)] { return read_credential(target); });
    if (!read) return {};
    if (read->error == ERROR_NOT_FOUND) return {Store::Answered, std::nullopt};
    if (read->error != ERROR_SUCCESS) return {};
    return {Store::Answered, std::move(read->secret)};
  }

  void store(const std::string& name, const std::string& secret) override {
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
      throw Error("No credential store is available",
                  {"Credential Manager keeps at most " + std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) +
                   " bytes of a password"});
    std::optional<DWORD> written =
        within_time_limit<DWORD>([target = win32::widen(name), comment = win32::widen("Tidewell " + name),
                                  copy = secret]() mutable { return write_credential(target, comment, copy); });
    if (!written) throw Error("No credential store is available", {"Credential Manager did not answer in time"});
    if (*written != ERROR_SUCCESS) throw Error("No credential store is available", {win32::error_text(*written)});
  }

  std::string how_to_remove(std::string_view name) const override {
    return "remove the credential store's entry with `cmdkey /delete:" + std::string(name) +
           "` (or in the Credential Manager control panel, under Windows Credentials)";
  }
};

}  // namespace

CredentialStore& system() {
  static CredentialManager store;
  return store;
}

}  // namespace tidewell::keyring
