#pragma once
// A throwaway TLS certificate chain for local test servers: a test CA and a leaf for
// "localhost" and 127.0.0.1 signed by it, made with the openssl command.

#include <filesystem>

namespace tidewell::testing {

struct TestTls {
  std::filesystem::path ca_cert;    // PEM; trust this (e.g. SSL_CERT_FILE) to accept the server
  std::filesystem::path leaf_cert;  // PEM; the server's certificate
  std::filesystem::path leaf_key;   // PEM; the server's private key
};

// Writes a new CA and leaf (EC P-256, valid from now for two days) into `dir`, which must
// exist, and returns their paths. Throws std::runtime_error when openssl fails.
TestTls make_test_tls(const std::filesystem::path& dir);

}  // namespace tidewell::testing
