#include "app/log_targets.hpp"

namespace tidewell::log {

// Each looks its logger up once.
spdlog::logger& main() {
  static spdlog::logger& l = target("tidewell");
  return l;
}
spdlog::logger& church() {
  static spdlog::logger& l = target("tidewell::church");
  return l;
}
spdlog::logger& bearer() {
  static spdlog::logger& l = target("tidewell::bearer");
  return l;
}
spdlog::logger& persons() {
  static spdlog::logger& l = target("tidewell::persons");
  return l;
}
spdlog::logger& report() {
  static spdlog::logger& l = target("tidewell::report");
  return l;
}
spdlog::logger& velloc() {
  static spdlog::logger& l = target("tidewell::velloc");
  return l;
}

}  // namespace tidewell::log
