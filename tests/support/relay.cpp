/*
 * Starts the sandbox relay as a child process and follows its standard output on a thread until
 * the output ends. read_output() appends to output_ under mutex_ and signals changed_, on which
 * the constructor waits for READY and wait_for_connections() for its count. Connections are
 * counted from the printed lines alone.
 */
#include "relay.hpp"
#include "programs.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace tidewell::testing {

SandboxRelay::SandboxRelay(const std::string& script) {
  std::string script_path = dir_.write("relay_script.json", script).string();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::string program = TIDEWELL_SANDBOX_BINARY;
    std::string args[] = {program, "relay", "--port", "0", "--script", script_path};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), args[5].data(), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  // If this process kept a write end open, the reader would never see the end of the output.
  close(out[1]);
  out_fd_ = out[0];
  reader_ = std::thread([this] { read_output(); });

  std::unique_lock lock(mutex_);
  // ended_ cuts the wait short when the relay exits early, so the text has to be checked again
  // below.
  bool ready = changed_.wait_for(lock, std::chrono::seconds(20),
                                 [this] { return ended_ || output_.find("READY\n") != std::string::npos; });
  if (!ready || output_.find("READY\n") == std::string::npos) {
    // stop() joins the reader, which needs mutex_ to record the end; holding the lock here would
    // deadlock.
    lock.unlock();
    stop();
    throw std::runtime_error("the sandbox relay did not start");
  }
  auto start = output_.find("RELAY=") + 6;
  address_ = output_.substr(start, output_.find('\n', start) - start);
}

SandboxRelay::~SandboxRelay() { stop(); }

void SandboxRelay::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The join comes before the close because the reader uses out_fd_ until its read reports the
  // end, which the kill above brings about.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

void SandboxRelay::read_output() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    output_.append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
}

// The caller must hold mutex_, since the reader may be appending to output_.
int SandboxRelay::count_locked() const {
  int count = 0;
  for (size_t at = output_.find("CONNECTION "); at != std::string::npos; at = output_.find("CONNECTION ", at + 1))
    ++count;
  return count;
}

std::string SandboxRelay::output() const {
  std::lock_guard lock(mutex_);
  return output_ + (ended_ ? "(the relay has ended)\n" : "");
}

int SandboxRelay::connections() const {
  std::lock_guard lock(mutex_);
  return count_locked();
}

bool SandboxRelay::wait_for_connections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return ended_ || count_locked() >= count; });
  return count_locked() >= count;
}

}  // namespace tidewell::testing
