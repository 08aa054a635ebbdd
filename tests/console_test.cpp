// The POSIX console on real descriptors: pipes for the line wait, the streams and the keys as a
// terminal sends them, a pseudo-terminal for key mode and the width.

#include "sys/posix/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/error.hpp"

namespace tidewell::console {
namespace {

using namespace std::chrono_literals;

// A pipe whose ends are closed with it.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close_writing();
    ::close(fds[0]);
  }
  int reading() const { return fds[0]; }
  int writing() const { return fds[1]; }
  void put(const std::string& bytes) {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writing() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  // What is waiting in the pipe, read without waiting.
  std::string waiting() {
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  int fds[2] = {-1, -1};
};

TEST(PosixLineWait, TakesOneLineAndNothingAfterIt) {
  Pipe input;
  PosixConsole console(input.reading(), 1, 2);
  input.put("q\nnext command\n");
  EXPECT_EQ(console.line_wait()->wait(), LineWait::Ended::Line);
  EXPECT_EQ(input.waiting(), "next command\n");
}

TEST(PosixLineWait, EndOfInputIsToldFromALine) {
  Pipe input;
  PosixConsole console(input.reading(), 1, 2);
  input.put("no line break");
  input.close_writing();
  EXPECT_EQ(console.line_wait()->wait(), LineWait::Ended::InputEnded);
}

TEST(PosixLineWait, CancelEndsAWaitGoingOnOrNotYetBegunAndTakesNoInput) {
  Pipe input;
  PosixConsole console(input.reading(), 1, 2);
  {
    std::unique_ptr<LineWait> wait = console.line_wait();
    auto ended = std::async(std::launch::async, [&] { return wait->wait(); });
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "waits while no line comes";
    wait->cancel();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ended.get(), LineWait::Ended::Cancelled);
  }
  std::unique_ptr<LineWait> wait = console.line_wait();
  wait->cancel();
  input.put("typed later\n");
  EXPECT_EQ(wait->wait(), LineWait::Ended::Cancelled);
  EXPECT_EQ(input.waiting(), "typed later\n");
}

TEST(PosixConsole, WritesEachStreamToItsOwnDescriptorAndPipesAreNoTerminals) {
  Pipe input, output, error;
  PosixConsole console(input.reading(), output.writing(), error.writing());
  console.write(Stream::Output, "result\n");
  console.write(Stream::Error, "message\n");
  EXPECT_EQ(output.waiting(), "result\n");
  EXPECT_EQ(error.waiting(), "message\n");
  for (Stream stream : {Stream::Input, Stream::Output, Stream::Error}) EXPECT_FALSE(console.is_terminal(stream));
  EXPECT_EQ(console.columns(), std::nullopt);
}

// The bytes terminals send for each key, read back as keys; an Escape alone is told apart from
// the start of a sequence by the pause after it.
TEST(PosixConsole, ReadsKeysAsTerminalsSendThem) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {{KeyKind::Up}, {KeyKind::Down}, {KeyKind::Right}, {KeyKind::Left}}},
      {"\x1bOA\x1bOB\x1bOH\x1bOF", {{KeyKind::Up}, {KeyKind::Down}, {KeyKind::Home}, {KeyKind::End}}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {{KeyKind::Home}, {KeyKind::End}, {KeyKind::Home}, {KeyKind::End}, {KeyKind::Home}, {KeyKind::End}}},
      {"\x1b[3~\x1b[Z\x1b[5~\x1b[1;5C", {{KeyKind::Delete}, {KeyKind::BackTab}, {KeyKind::Other}, {KeyKind::Right}}},
      {"\r\n\t\x7f\x08",
       {{KeyKind::Enter}, {KeyKind::Enter}, {KeyKind::Tab}, {KeyKind::Backspace}, {KeyKind::Backspace}}},
      {"\x03\x04\x15\x01\x05\x02\x06\x07",
       {{KeyKind::Interrupt},
        {KeyKind::EndOfInput},
        {KeyKind::KillLine},
        {KeyKind::Home},
        {KeyKind::End},
        {KeyKind::Left},
        {KeyKind::Right},
        {KeyKind::Other}}},
      {"a \xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82",
       {{KeyKind::Char, "a"},
        {KeyKind::Char, " "},
        {KeyKind::Char, "\xc3\xa9"},
        {KeyKind::Char, "\xe2\x82\xac"},
        {KeyKind::Char, "\xf0\x9f\x99\x82"}}},
      // A broken character: the byte that cannot continue it is a key of its own.
      {"\xc3x\xff\xc2\x85", {{KeyKind::Other}, {KeyKind::Char, "x"}, {KeyKind::Other}, {KeyKind::Other}}},
      {"\x1bq", {{KeyKind::Escape}, {KeyKind::Char, "q"}}},
      {"\x1b", {{KeyKind::Escape}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Pipe input;
    PosixConsole console(input.reading(), 1, 2);
    input.put(c.bytes);
    for (const Key& key : c.keys) {
      Key read = console.read_key();
      EXPECT_EQ(static_cast<int>(read.kind), static_cast<int>(key.kind));
      EXPECT_EQ(read.text, key.text);
    }
    input.close_writing();
    try {
      console.read_key();
      ADD_FAILURE() << "a key after the input ended";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "end of input");
    }
  }
}

// A pseudo-terminal: key mode turns echo, line editing and signal keys off and back on, the
// hidden cursor is shown again, and the width is the terminal's as it is now.
TEST(PosixConsole, KeyModeOnAPseudoTerminalIsPutBackAsFound) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  PosixConsole console(slave, slave, slave);
  EXPECT_TRUE(console.is_terminal(Stream::Input));
  EXPECT_TRUE(console.is_terminal(Stream::Error));
  EXPECT_EQ(console.columns(), 100u);
  size.ws_col = 37;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(console.columns(), 37u) << "a resize is followed";

  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  console.enter_key_mode(Cursor::Hidden);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  ASSERT_EQ(::write(master, "\x03", 1), 1);
  EXPECT_EQ(static_cast<int>(console.read_key().kind), static_cast<int>(KeyKind::Interrupt))
      << "Ctrl-C is a key, not a signal";
  console.leave_key_mode();
  console.leave_key_mode();  // once more does nothing
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);

  // The terminal hands the drawing over in pieces of its own choosing.
  const std::string expected = "\x1b[?25l\x1b[?25h";
  std::string drawn;
  for (int i = 0; i < 100 && drawn.size() < expected.size(); ++i) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) drawn.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(drawn, expected);
  ::close(slave);
  ::close(master);
}

TEST(PosixConsole, KeyModeIsRefusedOffATerminal) {
  Pipe input;
  PosixConsole console(input.reading(), 1, 2);
  EXPECT_THROW(console.enter_key_mode(Cursor::Shown), Error);
  console.leave_key_mode();
}

}  // namespace
}  // namespace tidewell::console
