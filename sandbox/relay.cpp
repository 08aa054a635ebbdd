/*
 * Turns the command line into a list of scripts, opens a loopback listener and accepts connections
 * in a loop, giving each one its own detached thread that plays a script. Input is read before the
 * socket is opened, so bad arguments or a bad script end the run before anything is announced. The
 * threads read the scripts without a lock because nothing changes them once accepting begins;
 * standard output is shared too, and a mutex keeps its lines whole.
 */
#include "relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;

struct Step {
  enum class Kind { Send, Sleep, Close, Reset } kind;
  std::string bytes;  // Send
  int sleep_ms = 0;   // Sleep
};
using Script = std::vector<Step>;

std::mutex output_mutex;

// Called from the accept loop and the connection threads. Without the flush, a program waiting for
// READY through a pipe would see nothing until the buffer filled.
void announce(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << "\n" << std::flush;
}

// White space may stand anywhere, even inside a pair, since the digits are collected first and
// paired afterwards: "c3 28" becomes "c328" and then the two bytes C3 and 28. Text without digits
// gives an empty string.
std::string from_hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
    else if (!std::isspace(static_cast<unsigned char>(c)))
      throw std::runtime_error("bad hex: " + text);
  }
  if (digits.size() % 2) throw std::runtime_error("odd number of hex digits: " + text);
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

// The first key that matches decides, so a step with both "send" and "sleep_ms" is a send, and
// {"close": false} is refused as unknown. A value of the wrong type makes the JSON library throw.
Script read_steps(const json& steps) {
  if (!steps.is_array()) throw std::runtime_error("a script is an array of steps");
  Script script;
  for (const json& step : steps) {
    if (step.contains("send"))
      script.push_back({Step::Kind::Send, step.at("send").get<std::string>()});
    else if (step.contains("send_hex"))
      script.push_back({Step::Kind::Send, from_hex(step.at("send_hex").get<std::string>())});
    else if (step.contains("sleep_ms"))
      script.push_back({Step::Kind::Sleep, "", step.at("sleep_ms").get<int>()});
    else if (step.value("close", false))
      script.push_back({Step::Kind::Close, ""});
    else if (step.value("reset", false))
      script.push_back({Step::Kind::Reset, ""});
    else
      throw std::runtime_error("unknown step " + step.dump());
  }
  return script;
}

std::vector<Script> read_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  json doc = json::parse(text.str());
  std::vector<Script> scripts;
  if (doc.is_object()) {
    for (const json& steps : doc.at("connections")) scripts.push_back(read_steps(steps));
  } else {
    scripts.push_back(read_steps(doc));
  }
  // relay_main indexes up to size() - 1, so it needs at least one script. A bare [] passes: it is
  // one script without steps, which keeps its connection open in silence.
  if (scripts.empty()) throw std::runtime_error("the script has no connections");
  return scripts;
}

// The pause comes before each message, so a count of 3 at 1000 ms sends them about 1, 2 and 3
// seconds after the start. A count of 0 yields one empty script, not an empty list.
std::vector<Script> generated_messages(int count, int interval_ms) {
  Script script;
  for (int i = 1; i <= count; ++i) {
    script.push_back({Step::Kind::Sleep, "", interval_ms});
    json message = {{"sender", "Sandbox relay"},
                    {"content", "Message " + std::to_string(i) + " of " + std::to_string(count)},
                    {"chat_id", "sandbox-chat"}};
    script.push_back({Step::Kind::Send, message.dump() + "\n"});
  }
  return {script};
}

// Plays `script` on connection `fd`, then (unless it closed) waits for the peer to close.
void serve(int fd, int index, const Script& script) {
  bool open = true;
  for (const Step& step : script) {
    // MSG_NOSIGNAL makes a write to a departed peer return an error; the default SIGPIPE would end
    // the whole process, other connections included.
    if (step.kind == Step::Kind::Send) {
      // One write per step, so a script decides where the stream is cut: a message over
      // several writes, or several in one.
      if (::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) break;
    } else if (step.kind == Step::Kind::Sleep) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.sleep_ms));
    } else if (step.kind == Step::Kind::Reset) {
      // Linger switched on with a zero timeout makes the close() below drop unsent data and send a
      // reset in place of the normal ending.
      linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      open = false;
      break;
    } else {
      open = false;
      break;
    }
  }
  if (open) {
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
  ::close(fd);
  announce("CLOSED " + std::to_string(index));
}

const char* usage() {
  return "usage: tidewell-sandbox relay (--script FILE | --messages N) [options]\n"
         "  Listens on 127.0.0.1 and plays a script on each connection, as the chat relay would.\n"
         "  Prints RELAY=127.0.0.1:PORT, READY, then CONNECTION i and CLOSED i per connection.\n"
         "  --port N            port to listen on (0, the default: any free port)\n"
         "  --script FILE       JSON script: an array of steps, or {\"connections\": [steps, ...]}\n"
         "                      for one script per connection (the last repeats); a step is\n"
         "                      {\"send\": TEXT}, {\"send_hex\": HEX}, {\"sleep_ms\": N},\n"
         "                      {\"close\": true} or {\"reset\": true}\n"
         "  --messages N        instead of a script: N chat messages, one per interval\n"
         "  --interval-ms N     the interval for --messages (default 1000)\n"
         "  -h, --help          this text\n";
}

}  // namespace

int relay_main(int argc, char** argv) {
  int port = 0;
  int messages = -1;
  int interval_ms = 1000;
  std::string script_path;
  std::vector<Script> scripts;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        std::cout << usage() << std::flush;
        return 0;
      }
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + arg);
      std::string value = argv[++i];
      if (arg == "--port")
        port = std::stoi(value);
      else if (arg == "--script")
        script_path = value;
      else if (arg == "--messages")
        messages = std::stoi(value);
      else if (arg == "--interval-ms")
        interval_ms = std::stoi(value);
      else
        throw std::runtime_error("unknown option " + arg);
    }
    if (messages >= 0)
      scripts = generated_messages(messages, interval_ms);
    else if (!script_path.empty())
      scripts = read_script(script_path);
    else
      throw std::runtime_error("give --script FILE or --messages N");
  } catch (const std::exception& e) {
    std::cerr << "tidewell-sandbox relay: " << e.what() << "\n" << usage();
    return 2;
  }

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  // getsockname writes the bound address back into `address`, so with port 0 the line announced
  // below carries the port the kernel picked.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::cerr << "tidewell-sandbox relay: cannot listen: " << std::strerror(errno) << "\n";
    return 1;
  }
  announce("RELAY=127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  announce("READY");

  for (int index = 0;; ++index) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // No connection came of this accept, so the index steps back and the loop's increment
      // restores it: 3 goes to 2 and back to 3, leaving no gap in the announced numbers.
      if (errno == EINTR || errno == ECONNABORTED) {
        --index;
        continue;
      }
      std::cerr << "tidewell-sandbox relay: accept failed: " << std::strerror(errno) << "\n";
      return 1;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Announced before the thread starts, so CONNECTION i is printed ahead of its CLOSED i.
    announce("CONNECTION " + std::to_string(index));
    // The index is capped at the last script: with two scripts, connections 0, 1, 2 and 3 play 0,
    // 1, 1 and 1. The thread gets a reference, so `scripts` must not be altered from here on.
    const Script& script = scripts[std::min<std::size_t>(index, scripts.size() - 1)];
    std::thread(serve, fd, index, std::cref(script)).detach();
  }
}
