#pragma once
// The program's one error type: a message and a chain of underlying causes, outermost
// first. Every failing operation throws it; the shell catches it and prints display().

#include <exception>
#include <string>
#include <vector>

namespace tidewell {

class Error : public std::exception {
 public:
  explicit Error(std::string message);
  Error(std::string message, std::vector<std::string> causes);

  // Returns an error with `message` whose causes are `cause`'s message followed by
  // `cause`'s own causes.
  static Error wrap(std::string message, const Error& cause);
  // Same, for any other exception: its what() becomes the single cause.
  static Error wrap(std::string message, const std::exception& cause);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // The display form: the message; then, when there are causes, "\n\nCaused by:" and
  // one line per cause. A single cause is indented by four blanks; several are numbered
  // from 0, the number right-aligned in five columns and followed by ": ". Further lines
  // of a multi-line cause are indented to the same column.
  std::string display() const;

  // The message and its causes on one line, joined by ": ", for a log record or a warning.
  std::string one_line() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// The display form of any exception: Error::display() for an Error, what() for any other.
std::string display(const std::exception& error);

}  // namespace tidewell
