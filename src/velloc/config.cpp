#include "velloc/config.hpp"

namespace tidewell::velloc::config {

std::optional<Config> Config::potential_load(const env::Env&) { return std::nullopt; }

}  // namespace tidewell::velloc::config
