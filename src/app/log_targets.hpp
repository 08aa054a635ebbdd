#pragma once
// The program's log targets, one per module that logs: "tidewell" for the program itself and
// "tidewell::church", "tidewell::bearer", "tidewell::persons", "tidewell::report",
// "tidewell::velloc". Each is registered with the logging module on its first use.

#include <spdlog/logger.h>

#include "lib/log.hpp"

namespace tidewell::log {

// Each returns its target's logger, which lives until the process ends. Thread-safe.
spdlog::logger& main();     // "tidewell"
spdlog::logger& church();   // "tidewell::church"
spdlog::logger& bearer();   // "tidewell::bearer"
spdlog::logger& persons();  // "tidewell::persons"
spdlog::logger& report();   // "tidewell::report"
spdlog::logger& velloc();   // "tidewell::velloc"

}  // namespace tidewell::log
