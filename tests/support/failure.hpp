#pragma once
// The display form of the error an action throws, for tests that compare error texts.

#include <functional>
#include <string>

namespace tidewell::testing {

// The display form of the tidewell::Error `action` throws, or "(no error)" when it returns.
// Any other exception passes through.
std::string error_of(const std::function<void()>& action);

}  // namespace tidewell::testing
