/*
 * Runs a program as the child of a forkpty() terminal and drives it from the master side. Output
 * comes in through read_some(), which appends it both to output_, searched by wait_for(), and to
 * unshown_, which show_next() drains into the screen piece by piece. No thread reads in the
 * background, so output moves only while one of these methods is reading. Once the child has been
 * reaped, status_ is set and the destructor neither kills nor waits.
 */
#include "pty.hpp"
#include "runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <stdexcept>

#include "process.hpp"

namespace tidewell::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit at all. Less than a whole
// millisecond left already counts as 0.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PtyProcess::PtyProcess(const std::filesystem::path& program, const PtyOptions& options)
    : screen_(options.rows, options.columns), program_(program) {
  std::vector<std::string> env = child_environment(options.env, options.unset, {{"TERM", "xterm-256color"}});
  std::vector<std::string> args = command_line(program, options.args);
  struct winsize ws {};
  ws.ws_row = options.rows;
  ws.ws_col = options.columns;

  // Everything the child needs is built before the fork: it only calls async-signal-safe
  // functions until execve.
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of args and env, so neither vector may change between here
  // and execve.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = options.cwd.string();

  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // The status tells the failures apart: 126 when the folder cannot be entered, 127 when the
    // program cannot be executed.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across execve, so a test process that ignores SIGINT would
    // otherwise start a child that Ctrl-C does not end.
    signal(SIGINT, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Keeps programs started later from inheriting the master, which would hold the terminal open
  // after this object has closed it.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  char name[256];
  if (ptsname_r(master_, name, sizeof name) == 0) slave_name_ = name;
}

PtyProcess::~PtyProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyProcess::write(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("writing to the terminal failed");
    }
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

void PtyProcess::type(std::string_view keys, std::chrono::milliseconds deadline) {
  auto until = Clock::now() + time_allowed(program_, deadline);
  for (;;) {
    struct termios mode;
    if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ECHO | ICANON)) == 0 && input_read()) break;
    if (ms_left(until) == 0) throw std::runtime_error("the terminal was never put in key mode, or its keys never read");
    // Waits 1 ms at most, because neither a change of mode nor the child's reading of its input
    // makes the master readable: the loop has to look again.
    if (read_some(std::min(ms_left(until), 1)) == Read::End)
      throw std::runtime_error("the program closed the terminal before it read keys");
  }
  if (lone_escape_typed_) {
    // The pause counts from here, after the loop above has passed, not from the moment the Escape
    // was written.
    const auto after_escape = Clock::now() + kEscapeTime;
    while (ms_left(after_escape) > 0 && read_some(ms_left(after_escape)) != Read::End) {
    }
  }
  write(keys);
  lone_escape_typed_ = keys == "\x1b";
}

bool PtyProcess::input_read() const {
  // Opened for the question alone: held open, it would keep the terminal from ending.
  int fd = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // nothing to ask: typing goes on
  int waiting = 0;
  const bool asked = ioctl(fd, FIONREAD, &waiting) == 0;
  close(fd);
  return !asked || waiting == 0;
}

PtyProcess::Read PtyProcess::read_some(int ms, Show show) {
  if (eof_) return Read::End;
  pollfd pfd{master_, POLLIN, 0};
  int r = poll(&pfd, 1, ms);
  if (r < 0) return Read::Nothing;
  if (r == 0) return Read::Nothing;
  char buf[65536];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<size_t>(n));
    unshown_.append(buf, static_cast<size_t>(n));
    if (show == Show::All) show_all();
    return Read::Data;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::Nothing;
  eof_ = true;  // EIO once every holder of the terminal's other side has closed it
  return Read::End;
}

bool PtyProcess::show_next() const {
  if (unshown_.empty()) return false;
  // The search starts at 1 so that a carriage return left at the front by the previous call begins
  // this piece instead of ending it empty: "ab\rcd" is shown as "ab", then as "\rcd".
  std::size_t end = unshown_.find('\r', 1);
  if (end == std::string::npos) end = unshown_.size();
  screen_.feed(std::string_view(unshown_).substr(0, end));
  unshown_.erase(0, end);
  if (watch_) watch_(screen_);
  return true;
}

bool PtyProcess::wait_for(std::string_view text, std::chrono::milliseconds deadline) {
  auto until = Clock::now() + time_allowed(program_, deadline);
  for (;;) {
    // Searches the joined output, so a text split between two reads is still found.
    auto at = output_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    int left = ms_left(until);
    if (left == 0 || read_some(left) == Read::End) return false;
  }
}

bool PtyProcess::wait_for_screen(std::string_view text, std::chrono::milliseconds deadline) {
  return wait_for_screen(text, 1, deadline);
}

bool PtyProcess::wait_for_screen(std::string_view text, std::size_t times, std::chrono::milliseconds deadline) {
  return wait_until([&](const Screen& screen) { return screen.times_shown(text) >= times; }, deadline);
}

bool PtyProcess::wait_until(const std::function<bool(const Screen&)>& shown, std::chrono::milliseconds deadline) {
  auto until = Clock::now() + time_allowed(program_, deadline);
  for (;;) {
    // Tested before any reading and again after each piece, so a condition that already holds
    // succeeds even with no time left.
    if (shown(screen_)) return true;
    if (show_next()) continue;
    int left = ms_left(until);
    if (left == 0 || read_some(left, Show::Nothing) == Read::End) return false;
  }
}

const std::string& PtyProcess::output(std::chrono::milliseconds quiet) {
  auto until = Clock::now() + quiet;
  // Stops at the first read that brings no data; with a `quiet` of 0 it takes just what is already
  // waiting.
  while (read_some(ms_left(until)) == Read::Data) {
  }
  return output_;
}

bool PtyProcess::reap() {
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::optional<int> PtyProcess::wait_exit(std::chrono::milliseconds deadline) {
  if (status_) return status_;
  auto until = Clock::now() + time_allowed(program_, deadline);
  while (ms_left(until) > 0) {
    // Capped at 50 ms so that reap() gets its turn even when a process the child left behind keeps
    // the terminal open and silent.
    Read r = read_some(std::min(ms_left(until), 50));
    if (r == Read::Data) continue;
    if (reap()) {
      // The child has ended, but its last output may still wait in the terminal.
      while (read_some(0) == Read::Data) {
      }
      return status_;
    }
    // After the end of the terminal read_some() returns at once, so without this pause the loop
    // would spin until the child can be reaped.
    if (r == Read::End) usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Records that the child is reaped. A further wait_exit() returns this -1, not an empty result.
  status_ = -1;
  return std::nullopt;
}

std::string shown(const PtyProcess& p) {
  std::string text;
  for (const std::string& row : p.screen().transcript()) text += row + "\n";
  return text;
}

}  // namespace tidewell::testing
