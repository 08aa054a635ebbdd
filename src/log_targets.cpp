#include "log_targets.hpp"

namespace tidewell::log {

spdlog::logger& main() {
  static spdlog::logger& logger = target("tidewell");
  return logger;
}
spdlog::logger& church() {
  static spdlog::logger& logger = target("tidewell::church");
  return logger;
}
spdlog::logger& bearer() {
  static spdlog::logger& logger = target("tidewell::bearer");
  return logger;
}
spdlog::logger& persons() {
  static spdlog::logger& logger = target("tidewell::persons");
  return logger;
}
spdlog::logger& report() {
  static spdlog::logger& logger = target("tidewell::report");
  return logger;
}
spdlog::logger& velloc() {
  static spdlog::logger& logger = target("tidewell::velloc");
  return logger;
}

}  // namespace tidewell::log
