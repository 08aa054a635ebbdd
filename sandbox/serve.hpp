#pragma once
// The `serve` subcommand: starts the stand-in service, identity provider and control API on
// loopback and runs until SIGTERM or SIGINT.

#include <string>
#include <vector>

namespace tidewell::sandbox {

// Runs `tidewell-sandbox serve` with the arguments after the subcommand word. Once every
// listener accepts connections, prints SERVICE_ORIGIN=, IDENTITY_ORIGIN=, SSL_CERT_FILE=,
// CURL_CA_BUNDLE=, CONTROL=, CHURCH_USERNAME= and SANDBOX_DIR= lines and then READY on standard output (and
// the same lines, without READY, to DIR/env). Returns the exit status: 0 after a clean stop,
// 1 when a listener cannot start, 2 for bad arguments. `--help` prints the options.
int serve_main(const std::vector<std::string>& args);

}  // namespace tidewell::sandbox
