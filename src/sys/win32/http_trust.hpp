#pragma once
// Which certificates the WinHTTP transport trusts, and its own check of a server's certificate
// against a CA file. By default WinHTTP verifies the server during the handshake with the
// system's certificate store. A CA file named by CURL_CA_BUNDLE (or else SSL_CERT_FILE), and
// the certificate files of a folder named by SSL_CERT_DIR, are checked here instead: the chain
// is built by an engine whose only roots are theirs (with a folder alone the system's store is
// trusted beside it, as libcurl does), then the SSL policy is checked with the host name. A
// certificate failure ends with the same hint as on Linux. Only src/sys/win32 uses it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include <winhttp.h>

#include "sys/win32/wide.hpp"

#include "sys/http.hpp"

namespace tidewell::http::detail {

class Certificates {
 public:
  // The certificates `trust` chooses. Throws nothing but for memory: a file or folder that
  // cannot be read trusts nothing from it, and each check then fails naming it.
  explicit Certificates(const Trust& trust);
  ~Certificates();
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  // Whether the certificates are checked here (a file or folder is set) rather than by
  // WinHTTP's handshake alone.
  bool checked_here() const { return checked_here_; }

  // Checks the certificate of the server that `request` (a WinHTTP request handle whose TLS
  // handshake is done) is connected to, for `host` as it stands in the URL ("[::1]" and
  // dotted quads included). Returns nothing when it is trusted, else why not. Never throws
  // but for memory.
  std::optional<std::string> check(HINTERNET request, const std::string& host) const;

  // "The certificates trusted come from ... . Point CURL_CA_BUNDLE (or SSL_CERT_FILE,
  // SSL_CERT_DIR) at the CA certificates that sign the service's certificate."
  const std::string& hint() const { return hint_; }

  // What a certificate failure says before the hint when the CA file or folder the settings
  // named does not exist or is of the wrong kind, in the libcurl transport's words; nothing
  // otherwise. Looks at the files now. Never throws but for memory.
  std::vector<std::string> missing() const;

 private:
  bool checked_here_ = false;
  bool system_store_too_ = false;  // a folder alone: the system's roots are trusted too
  std::string unreadable_;         // why the file or folder gave no certificate, if it did not
  std::string file_;
  std::string file_setting_;  // "CURL_CA_BUNDLE" or "SSL_CERT_FILE"
  std::string dir_;
  HCERTSTORE roots_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
  std::string hint_;
};

}  // namespace tidewell::http::detail
