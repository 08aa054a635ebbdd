// tidewell-sandbox: a local stand-in for the referral-management service, its identity
// provider and the chat relay, for tests, the demo and benchmarks. Listens on loopback only.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "relay.hpp"
#include "serve.hpp"

namespace {

// Rebuilds an argc/argv pair, with "relay" in the place of the program name. The pointers are
// taken only once `owned` is complete, since growing it could move the strings. The closing null
// is not counted in argc.
int run_relay(const std::vector<std::string>& args) {
  std::vector<std::string> owned{"relay"};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  return relay_main(static_cast<int>(owned.size()), argv.data());
}

struct Subcommand {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* summary;
};

// Both the usage text and the dispatch in main() read this table, so a new row is enough to add a
// subcommand.
const Subcommand kSubcommands[] = {
    {"serve", tidewell::sandbox::serve_main, "the service and identity provider over TLS"},
    {"relay", run_relay, "the chat relay: plays scripted messages over TCP"},
};

void usage(std::FILE* out) {
  std::fputs("usage: tidewell-sandbox <subcommand> [options]   (--help after it for options)\n", out);
  for (const auto& s : kSubcommands) std::fprintf(out, "  %-8s %s\n", s.name, s.summary);
}

}  // namespace

// Returns 2 when the subcommand is missing or unknown, 1 when it throws, and otherwise its own
// result.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage(stderr);
    return 2;
  }
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    usage(stdout);
    return 0;
  }
  for (const auto& s : kSubcommands) {
    if (args[0] != s.name) continue;
    // Drops the subcommand's name, so run() sees just the arguments after it.
    args.erase(args.begin());
    try {
      return s.run(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tidewell-sandbox %s: %s\n", s.name, e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "tidewell-sandbox: unknown subcommand %s\n", args[0].c_str());
  usage(stderr);
  return 2;
}
