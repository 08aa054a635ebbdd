#pragma once
// The POSIX console: the console seam on three file descriptors, a terminal's through termios,
// ioctl and poll. console::standard() is one on descriptors 0, 1 and 2; tests make others on
// pipes.

#include "sys/console.hpp"

namespace tidewell::console {

class PosixConsole final : public Console {
 public:
  // A console on `input`, `output` and `error`, which stay open (and the caller's) while it
  // lives.
  PosixConsole(int input, int output, int error) : input_(input), output_(output), error_(error) {}

  void write(Stream stream, std::string_view text) override;
  bool is_terminal(Stream stream) const override;
  std::optional<unsigned> columns() const override;
  void enter_key_mode(Cursor cursor) override;
  void leave_key_mode() override;
  Key read_key() override;
  std::unique_ptr<LineWait> line_wait() override;

 private:
  int fd(Stream stream) const;
  // Blocks for the next byte; throws as read_key() does.
  unsigned char next_byte();
  // The next byte when one arrives within `ms` milliseconds, else -1.
  int byte_within(int ms);
  Key escape();

  int input_, output_, error_;
  int pushed_ = -1;  // a byte read ahead of its key
};

}  // namespace tidewell::console
