// The credential store on Linux: the Secret Service through libsecret, each call given up
// after kTimeLimitMs.

#include "sys/keyring.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "lib/error.hpp"

namespace tidewell::keyring {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.tidewell.Password",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

// A session bus can only be there when its address is given or the standard per-user socket
// exists. Checking first keeps the D-Bus library from trying to start a bus of its own.
bool session_bus_possible() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Cancels `cancellable` when the scope has not ended within `limit`.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A store that does not answer within this limit would only freeze the start-up; the password
// is then used for this run only.
constexpr std::chrono::milliseconds kTimeLimit{kTimeLimitMs};

// The Secret Service's entries, one per name, under the schema above.
class SecretService final : public CredentialStore {
 public:
  Lookup lookup(const std::string& name) override;
  void store(const std::string& name, const std::string& secret) override;
  std::string how_to_remove(std::string_view name) const override {
    return "remove the credential store's entry with `secret-tool clear name " + std::string(name) + "`";
  }
};

}  // namespace

Lookup SecretService::lookup(const std::string& name) {
  if (!session_bus_possible()) return {};
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  gchar* secret;
  {
    Deadline deadline(cancellable, kTimeLimit);
    secret = secret_password_lookup_sync(schema(), cancellable, &error, "name", name.c_str(), nullptr);
  }
  g_object_unref(cancellable);
  if (error) {
    g_error_free(error);
    if (secret) secret_password_free(secret);
    return {};
  }
  Lookup result{Store::Answered, std::nullopt};
  if (secret) {
    result.secret = std::string(secret);
    secret_password_free(secret);
  }
  return result;
}

void SecretService::store(const std::string& name, const std::string& secret) {
  if (!session_bus_possible()) throw Error("No credential store is available", {"there is no session bus"});
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  gboolean ok;
  std::string label = "Tidewell " + name;
  {
    Deadline deadline(cancellable, kTimeLimit);
    ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable,
                                    &error, "name", name.c_str(), nullptr);
  }
  g_object_unref(cancellable);
  if (!ok) {
    std::string cause = error ? error->message : "the store refused it";
    if (error) g_error_free(error);
    throw Error("No credential store is available", {cause});
  }
}

CredentialStore& system() {
  static SecretService store;
  return store;
}

}  // namespace tidewell::keyring
