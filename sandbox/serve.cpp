/*
 * Reads the options, prepares a state directory with certificates, builds the mission and its
 * backend, and runs two TLS servers and a plain HTTP control server, one listening thread each,
 * until a stop signal arrives. The start-up order matters: signals are blocked before those
 * threads start, ports are bound before the origins are built from them, and routes are mounted
 * before requests are served. The main thread waits in sigwait, and a listener that ends by itself
 * sends the process SIGTERM, so failures and requested stops share one shutdown path.
 */
#include "serve.hpp"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "backend.hpp"
#include "certs.hpp"
#include "control.hpp"
#include "mission.hpp"

namespace tidewell::sandbox {
namespace {

namespace fs = std::filesystem;

const char kLoopback[] = "127.0.0.1";

struct ServeOptions {
  std::optional<fs::path> dir;
  int service_port = 0;
  int identity_port = 0;
  int control_port = 0;
  Account account{"elder.demo", "sandbox-password"};
  MissionOptions mission;
  bool verbose = false;
  int latency_ms = 0;
};

// stoull stops at the first character it cannot use, so `used` must equal the length: "80x" uses 2
// of 3 and is refused. It also accepts a minus sign by wrapping: "-1" would become
// 18446744073709551615 and pass for --seed, hence the check for '-'.
std::uint64_t number(const std::string& name, const std::string& text, std::uint64_t max) {
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || text[0] == '-' || value > max)
    throw std::invalid_argument(name + " needs a number from 0 to " + std::to_string(max));
  return value;
}

// The options, or nullopt when --help was asked for. Throws std::invalid_argument.
std::optional<ServeOptions> parse(const std::vector<std::string>& args) {
  ServeOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    // Splits at the first '=' only, so "--password=a=b" gives the value "a=b", and "--user=" gives
    // an empty value without taking the next argument.
    auto eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help" || name == "-h") return std::nullopt;
    if (name == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (eq == std::string::npos) {
      if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
      value = args[++i];
    }
    if (name == "--dir")
      o.dir = fs::path(value);
    else if (name == "--service-port")
      o.service_port = static_cast<int>(number(name, value, 65535));
    else if (name == "--identity-port")
      o.identity_port = static_cast<int>(number(name, value, 65535));
    else if (name == "--control-port")
      o.control_port = static_cast<int>(number(name, value, 65535));
    else if (name == "--user")
      o.account.user = value;
    else if (name == "--password")
      o.account.password = value;
    else if (name == "--seed")
      o.mission.seed = number(name, value, UINT64_MAX);
    else if (name == "--persons")
      o.mission.persons = number(name, value, 1'000'000);
    else if (name == "--zones")
      o.mission.zones = number(name, value, 10'000);
    else if (name == "--candidates")
      o.mission.candidates = number(name, value, 1'000'000);
    else if (name == "--mission-id")
      o.mission.mission_id = number(name, value, UINT64_MAX);
    else if (name == "--latency-ms")
      o.latency_ms = static_cast<int>(number(name, value, 60'000));
    else
      throw std::invalid_argument("unknown option " + name);
  }
  // Checked here so that serve_main answers with the usage text and status 2; generate_mission
  // also throws for 0 zones, but it runs outside that try block.
  if (o.mission.zones == 0) throw std::invalid_argument("--zones needs at least 1");
  return o;
}

// `accept_encoding` without its "br" items.
std::string without_brotli(const std::string& accept_encoding) {
  std::string kept;
  std::size_t start = 0;
  // At the last item `comma` is the length, so `start` becomes length + 1 and the loop ends.
  // "gzip, br;q=0.5, deflate" comes out as "gzip, deflate", and "br" alone as an empty string.
  while (start <= accept_encoding.size()) {
    std::size_t comma = std::min(accept_encoding.find(',', start), accept_encoding.size());
    std::string item = accept_encoding.substr(start, comma - start);
    std::size_t first = item.find_first_not_of(" \t");
    // The name ends at a blank or at the ';' before its parameters: in " br;q=0.5" `first` is 1,
    // `name_end` is 3 and the name is "br". Without either, substr runs to the end of the item.
    std::size_t name_end = item.find_first_of(" \t;", first == std::string::npos ? 0 : first);
    std::string name = first == std::string::npos ? "" : item.substr(first, name_end - first);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!name.empty() && name != "br") kept += (kept.empty() ? "" : ", ") + item.substr(first);
    start = comma + 1;
  }
  return kept;
}

// Must run before the server starts listening, when httplib calls the queue factory and takes
// ownership of the pool. The logger keeps `name` as a bare pointer, so callers pass string
// literals.
void tune(httplib::Server& server, std::size_t threads, const char* name, bool verbose) {
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Headers and body go out in separate writes; without this, Nagle's algorithm holds the
  // body back until the client's delayed ACK, about 40 ms per kept-alive request.
  server.set_tcp_nodelay(true);
  // httplib answers "br" with brotli at its slowest setting, several milliseconds of CPU for
  // even a small body, where a real service compresses at a fast level; so the sandbox offers
  // gzip only, by dropping "br" from Accept-Encoding before routing (the request log shows
  // the header without it). The request object is the server's own mutable one.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Request&>(req).headers;
    auto it = headers.find("Accept-Encoding");
    if (it != headers.end()) it->second = without_brotli(it->second);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(10);
  server.set_read_timeout(30, 0);
  server.set_write_timeout(60, 0);
  if (verbose) {
    server.set_logger([name](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "tidewell-sandbox: %s %s %s -> %d\n", name, req.method.c_str(), req.path.c_str(),
                   res.status);
    });
  }
}

// Both ways of binding are brought to one result, the port or -1: a fixed port that is taken gives
// -1 and throws, while port 0 returns the number the system picked.
int bind_loopback(httplib::Server& server, int port, const char* name) {
  int bound = port == 0 ? server.bind_to_any_port(kLoopback) : (server.bind_to_port(kLoopback, port) ? port : -1);
  if (bound <= 0)
    throw std::runtime_error(std::string("cannot listen for the ") + name + " on " + kLoopback + ":" +
                             std::to_string(port));
  return bound;
}

// `value` as one word for a POSIX shell: unchanged when it needs no quoting.
std::string shell_quote(const std::string& value) {
  if (!value.empty() && value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789_-.,/:@+%=") == std::string::npos)
    return value;
  // Single quotes keep everything literal except a single quote, so each one closes the string,
  // adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty value becomes '',
  // which a shell still reads as one word.
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "tidewell-sandbox-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  return pattern;
}

const char* usage() {
  return "usage: tidewell-sandbox serve [options]\n"
         "  --dir DIR             state directory (certificates, env); default: a new temp dir\n"
         "  --service-port N      port of the service on https://localhost (0: any free port)\n"
         "  --identity-port N     port of the identity provider on https://127.0.0.1 (0: any)\n"
         "  --control-port N      port of the control API on http://127.0.0.1 (0: any)\n"
         "  --user NAME           account user name (default elder.demo)\n"
         "  --password PW         account password (default sandbox-password)\n"
         "  --seed N              mission generator seed (default 1)\n"
         "  --persons N           persons in the mission (default 300)\n"
         "  --zones N             zones in the mission (default 6)\n"
         "  --candidates N        make exactly N persons report candidates\n"
         "  --mission-id N        mission id (default 14237)\n"
         "  --latency-ms N        delay every answer of the service and identity provider by N ms\n"
         "  --verbose             log each request (method, path, status) to stderr\n";
}

}  // namespace

int serve_main(const std::vector<std::string>& args) {
  ServeOptions options;
  try {
    auto parsed = parse(args);
    if (!parsed) {
      std::fputs(usage(), stdout);
      return 0;
    }
    options = std::move(*parsed);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "tidewell-sandbox serve: %s\n%s", e.what(), usage());
    return 2;
  }

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stop_signals;
  // A blocked signal stays pending, so a stop request during start-up is acted on as soon as
  // sigwait is reached.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Decides the clean-up at the end: only a directory made here is deleted, and one given with
  // --dir stays.
  bool own_dir = !options.dir;
  fs::path dir = own_dir ? make_temp_dir() : *options.dir;
  fs::create_directories(dir);
  dir = fs::absolute(dir);
  CertFiles certs = make_cert_chain(dir);

  Backend backend(options.account, generate_mission(options.mission, std::chrono::system_clock::now()));
  httplib::SSLServer service(certs.cert.c_str(), certs.key.c_str());
  httplib::SSLServer identity(certs.cert.c_str(), certs.key.c_str());
  httplib::Server control;
  if (!service.is_valid() || !identity.is_valid())
    throw std::runtime_error("the TLS servers cannot load their certificate");
  backend.set_latency(options.latency_ms);
  // A kept-alive connection holds a thread of its server for its whole life: the service
  // takes the 16 connections of a client at its most parallel with room to spare.
  tune(service, 48, "service", options.verbose);
  tune(identity, 16, "identity", options.verbose);
  tune(control, 8, "control", options.verbose);

  int service_port = bind_loopback(service, options.service_port, "service");
  int identity_port = bind_loopback(identity, options.identity_port, "identity provider");
  int control_port = bind_loopback(control, options.control_port, "control API");
  // One origin uses the name localhost and the other the address, so they differ in host and not
  // just in port; cookies, which ignore ports, stay apart.
  std::string service_origin = "https://localhost:" + std::to_string(service_port);
  std::string identity_origin = "https://127.0.0.1:" + std::to_string(identity_port);
  backend.set_origins(service_origin, identity_origin);
  backend.mount_service(service);
  backend.mount_identity(identity);
  mount_control(control, backend, options.mission);

  // `stopping` separates a listener that was told to end from one that ended by itself; `failed`
  // carries the latter to the exit status.
  std::atomic<bool> stopping{false}, failed{false};
  std::vector<std::thread> listeners;
  for (httplib::Server* server :
       {static_cast<httplib::Server*>(&service), static_cast<httplib::Server*>(&identity), &control}) {
    listeners.emplace_back([server, &stopping, &failed] {
      server->listen_after_bind();
      if (!stopping) {
        failed = true;
        // SIGTERM is blocked, so it does not kill the process but stays pending for sigwait, which
        // then starts the normal shutdown.
        kill(getpid(), SIGTERM);
      }
    });
  }

  // The sockets listen since binding, so clients may connect from here on.
  std::vector<std::pair<std::string, std::string>> settings = {
      {"SERVICE_ORIGIN", service_origin},
      {"IDENTITY_ORIGIN", identity_origin},
      {"SSL_CERT_FILE", certs.ca.string()},
      {"CURL_CA_BUNDLE", certs.ca.string()},
      {"CONTROL", "http://" + std::string(kLoopback) + ":" + std::to_string(control_port)},
      {"CHURCH_USERNAME", options.account.user},
      {"SANDBOX_DIR", dir.string()}};
  // Standard output gets the values as they are, the env file gets them quoted for a shell: a user
  // named a b gives CHURCH_USERNAME=a b in one and CHURCH_USERNAME='a b' in the other.
  std::string lines, shell_lines;
  for (const auto& [key, value] : settings) {
    lines += key + "=" + value + "\n";
    shell_lines += key + "=" + shell_quote(value) + "\n";
  }
  {
    // The enclosing block closes the file, and so flushes it, before READY is printed; whoever
    // waits for READY finds the lines already written.
    std::ofstream env(dir / "env", std::ios::binary | std::ios::trunc);
    env << shell_lines;
  }
  std::fputs(lines.c_str(), stdout);
  std::fputs("READY\n", stdout);
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // Has to be set before the stop() calls, or the listeners would take their own return for a
  // failure.
  stopping = true;
  // A handler that does not finish must not keep the process alive after a stop request.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::fputs("tidewell-sandbox: stopping took too long; exiting\n", stderr);
    std::_Exit(1);
  }).detach();
  backend.shutdown();
  service.stop();
  identity.stop();
  control.stop();
  // Joining first means each listener has finished and recorded its result before `failed` is
  // read. Destroying a thread that was not joined would terminate the process.
  for (auto& t : listeners) t.join();
  if (own_dir) {
    // With an error code, a removal that fails does not throw, and the exit status still reflects
    // the listeners alone.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  if (failed) {
    std::fputs("tidewell-sandbox: a listener stopped unexpectedly\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace tidewell::sandbox
