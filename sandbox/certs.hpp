#pragma once
// The sandbox's own certificate chain: a throwaway certificate authority and a server
// certificate for localhost and 127.0.0.1 signed by it, made fresh at every start.

#include <filesystem>

namespace tidewell::sandbox {

struct CertFiles {
  std::filesystem::path ca;    // the authority's certificate (PEM), for SSL_CERT_FILE
  std::filesystem::path cert;  // server certificate followed by the authority's (PEM chain)
  std::filesystem::path key;   // the server's private key (PEM, owner-only)
};

// Generates a new authority and server certificate (EC P-256, valid from an hour ago for
// 30 days; subjectAltName DNS:localhost and IP:127.0.0.1) and writes them into `dir` as
// ca.pem, server.pem and server-key.pem, replacing files of those names.
// Returns the three paths. Throws std::runtime_error when OpenSSL or a file write fails.
CertFiles make_cert_chain(const std::filesystem::path& dir);

}  // namespace tidewell::sandbox
