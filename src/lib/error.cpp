/*
 * Builds errors that carry their causes as a flat list of strings, and renders that list for
 * people or logs. Wrapping copies the texts out, so the new error doesn't depend on the wrapped
 * one's lifetime.
 */
#include "lib/error.hpp"

#include <fmt/format.h>

namespace tidewell {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, std::vector<std::string> causes)
    : message_(std::move(message)), causes_(std::move(causes)) {}

Error Error::wrap(std::string message, const Error& cause) {
  std::vector<std::string> causes;
  causes.reserve(cause.causes_.size() + 1);
  causes.push_back(cause.message_);
  // Wrapping B, itself caused by C, in A gives message A and causes {B, C}, keeping the outermost
  // first.
  causes.insert(causes.end(), cause.causes_.begin(), cause.causes_.end());
  return Error(std::move(message), std::move(causes));
}

Error Error::wrap(std::string message, const std::exception& cause) {
  // A catch by std::exception may still hold an Error; the cast keeps its whole chain, where
  // what() would give only its message.
  if (auto* ours = dynamic_cast<const Error*>(&cause)) return wrap(std::move(message), *ours);
  return Error(std::move(message), {cause.what()});
}

namespace {

// Appends `text` with every line after the first indented by `indent` blanks.
void append_indented(std::string& out, const std::string& text, size_t indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
}

}  // namespace

std::string Error::display() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  if (causes_.size() == 1) {
    out += "\n    ";
    append_indented(out, causes_.front(), 4);
    return out;
  }
  for (size_t i = 0; i < causes_.size(); ++i) {
    out += fmt::format("\n{:>5}: ", i);
    // Seven is the five-column number plus ": ", so continuation lines start under the cause's
    // text.
    append_indented(out, causes_[i], 7);
  }
  return out;
}

std::string Error::one_line() const {
  std::string out = message_;
  for (const std::string& cause : causes_) out += ": " + cause;
  return out;
}

std::string display(const std::exception& error) {
  if (auto* ours = dynamic_cast<const Error*>(&error)) return ours->display();
  return error.what();
}

}  // namespace tidewell
