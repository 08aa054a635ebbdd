/*
 * The environment and arguments are built first, then the child is forked, its streams are tied to
 * pipes and the program is executed. The parent serves all the pipes from one poll loop, so
 * neither side blocks for good on a full pipe while the other waits. The loop ends when both
 * outputs are closed or the deadline passes, and the child is reaped after it.
 */
#include "process.hpp"
#include "runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tidewell::testing {
namespace {

const char* kScrubbed[] = {"CHURCH_USERNAME", "CHURCH_PASSWORD", "WORKING_PATH",  "TIDEWELL_LOG",
                           "SERVICE_ORIGIN",  "IDENTITY_ORIGIN", "SSL_CERT_FILE", "CURL_CA_BUNDLE"};

}  // namespace

std::vector<std::string> child_environment(const std::map<std::string, std::string>& set,
                                           const std::vector<std::string>& unset,
                                           const std::map<std::string, std::string>& defaults) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c".
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The order of these four steps settles conflicts: a default can bring back a scrubbed name,
  // `unset` removes a default, and a name in both `unset` and `set` ends up set.
  for (const char* name : kScrubbed) vars.erase(name);
  for (const auto& [k, v] : defaults) vars[k] = v;
  for (const auto& name : unset) vars.erase(name);
  for (const auto& [k, v] : set) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

ProcessResult run_process(const std::filesystem::path& program, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the new program. If it inherited the writing end of
  // its own standard input, it would never see end of file there. The copies dup2 makes do not
  // carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env = child_environment(options.env, options.unset);
  std::vector<std::string> args = command_line(program, options.args);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdin_data || options.respond) {
      dup2(in_pipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    setsid();  // no controlling terminal
    // A child that cannot enter the directory ends with 126, and one that cannot be executed with
    // 127; the caller sees these as exit_status. _exit skips the exit handlers and stream buffers
    // copied from the test.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops the child's ends. While it held a writing end of an output pipe, reading that
  // pipe would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProcessResult result;
  std::string pending = options.stdin_data.value_or("");
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Makes a write to a child that has closed its input fail with an error instead of killing the
  // test. It stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (!options.respond && (!options.stdin_data || pending.empty())) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + time_allowed(program, options.timeout);
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Output read so far is kept; leaving the loop here still passes through the closing and
      // waitpid below.
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // Polled only while bytes are waiting, since an idle pipe is nearly always writable and would
    // make the loop spin.
    if (in_fd >= 0 && written < pending.size()) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, static_cast<int>(std::min<long>(left.count(), 1000))) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, pending.data() + written, pending.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // With `respond` the pipe stays open after everything is written, because later output may
        // call for another answer.
        if (w < 0 || (written == pending.size() && !options.respond)) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
        // Answers are added to the end of pending and `written` keeps its place, so they go out in
        // order after any stdin_data.
        if (options.respond && in_fd >= 0) pending += options.respond(result.out, result.err);
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL (9) reports 128 + 9 = 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace tidewell::testing
