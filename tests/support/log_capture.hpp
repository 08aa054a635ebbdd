#pragma once
// Captures the program's log records in a test: every target's records while a LogCapture
// lives, with the level filter it names in force; the sink is removed and the filter put back
// however the scope is left, a failed assertion or an exception included.

#include <spdlog/common.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::testing {

class LogCapture {
 public:
  // Installs the capture and applies `filter` (a TIDEWELL_LOG value). Captures nest: the
  // destructor puts back the filter of the capture made before it, or errors only.
  explicit LogCapture(const std::string& filter = "info");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line captured so far, formatted as on standard error, each ending in "\n".
  std::string text() const;
  // The messages of `target`'s records at `level`, in order.
  std::vector<std::string> messages(spdlog::level::level_enum level, std::string_view target) const;
  // The messages of all of `target`'s records, in order.
  std::vector<std::string> messages(std::string_view target) const;
  // Waits until text() holds `part`; false when `timeout` passes first.
  bool wait_for(std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Forgets everything captured so far.
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace tidewell::testing
