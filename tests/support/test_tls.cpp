/*
 * Builds a certificate chain by running openssl three times in one folder, each run using files
 * the earlier ones left: first a self-signed CA, then the leaf's key and signing request, then the
 * leaf signed with the CA's key. The order of the runs therefore matters.
 */
#include "test_tls.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.hpp"

namespace tidewell::testing {
namespace {

// The first argument is the openssl subcommand, which the error message names, so the list must
// not be empty.
void openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
  ProcessOptions options;
  options.args = std::move(args);
  options.cwd = dir;
  // Keeps the machine's own openssl configuration from affecting the certificates.
  options.env["OPENSSL_CONF"] = "/dev/null";
  ProcessResult result = run_process("/usr/bin/openssl", options);
  if (result.exit_status != 0) throw std::runtime_error("openssl " + options.args.at(0) + " failed: " + result.err);
}

}  // namespace

TestTls make_test_tls(const std::filesystem::path& dir) {
  // -nodes leaves the private keys unencrypted, so no run stops to ask for a passphrase.
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ec_key.begin(), ec_key.end());
  ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tidewell Test CA", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl(dir, ca);

  std::vector<std::string> csr = {"req", "-new"};
  csr.insert(csr.end(), ec_key.begin(), ec_key.end());
  csr.insert(csr.end(), {"-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=localhost"});
  openssl(dir, csr);

  {
    // The inner scope closes the stream, which flushes the file before openssl reads it.
    std::ofstream ext(dir / "leaf.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  openssl(dir, {"x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                "leaf.pem", "-days", "2", "-extfile", "leaf.ext"});
  return TestTls{dir / "ca.pem", dir / "leaf.pem", dir / "leaf.key"};
}

}  // namespace tidewell::testing
