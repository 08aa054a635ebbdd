// The certificates the libcurl transport trusts, by the settings given, and the hint that names
// them when a certificate fails.
#include "sys/curl/http_trust.hpp"

#include <gtest/gtest.h>

namespace tidewell::http::detail {
namespace {

// Runs a table of settings through choose_certificates and compares the CA file, the CA folder and
// the whole hint with what each row expects. The settings and the default paths go in as
// arguments, so the test changes no environment variable. Hints are compared in full, so a change
// of wording fails here just as a change of precedence does.
TEST(HttpTrust, ChoosesTheCertificatesAsTheCurlCommandDoesAndSaysWhichSettingChose) {
  const std::string point =
      ". Point CURL_CA_BUNDLE (or SSL_CERT_FILE, SSL_CERT_DIR) at the CA certificates that sign the service's "
      "certificate.";
  const std::string defaults = "the system's store (\"/etc/ca.pem\" and \"/etc/certs\")";
  struct Case {
    std::string name;
    // Filled in the order CURL_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR; an inner {} leaves that
    // setting unset.
    Trust trust;
    // An empty default is left out of the hint; with both empty, the parentheses go too.
    std::string default_file, default_dir;
    // Empty where no setting names a path, even if a default applies: with only SSL_CERT_DIR set
    // to "/d", ca_file stays empty while the hint still lists "/etc/ca.pem", and "/d" takes the
    // place of "/etc/certs".
    std::string ca_file, ca_dir;
    std::string trusted;  // the hint between "The certificates trusted come from " and `point`
  };
  const Case cases[] = {
      {"none set",
       {},
       "/etc/ca.pem",
       "/etc/certs",
       "",
       "",
       defaults + ", as none of CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR is set"},
      {"none set, no defaults",
       {},
       "",
       "",
       "",
       "",
       "the system's store, as none of CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR is set"},
      {"CURL_CA_BUNDLE",
       {"/b.pem", {}, {}},
       "/etc/ca.pem",
       "",
       "/b.pem",
       "",
       "the CA file \"/b.pem\" named by CURL_CA_BUNDLE"},
      {"CURL_CA_BUNDLE over SSL_CERT_FILE",
       {"/b.pem", "/f.pem", {}},
       "",
       "",
       "/b.pem",
       "",
       "the CA file \"/b.pem\" named by CURL_CA_BUNDLE, which wins over SSL_CERT_FILE"},
      {"SSL_CERT_FILE", {{}, "/f.pem", {}}, "", "", "/f.pem", "", "the CA file \"/f.pem\" named by SSL_CERT_FILE"},
      {"SSL_CERT_FILE and SSL_CERT_DIR",
       {{}, "/f.pem", "/d"},
       "",
       "",
       "/f.pem",
       "/d",
       "the CA file \"/f.pem\" named by SSL_CERT_FILE, and the CA folder \"/d\" named by SSL_CERT_DIR"},
      {"SSL_CERT_DIR",
       {{}, {}, "/d"},
       "/etc/ca.pem",
       "/etc/certs",
       "",
       "/d",
       "the CA folder \"/d\" named by SSL_CERT_DIR, and the system's store (\"/etc/ca.pem\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Certificates chosen = choose_certificates(c.trust, c.default_file, c.default_dir);
    EXPECT_EQ(chosen.ca_file, c.ca_file);
    EXPECT_EQ(chosen.ca_dir, c.ca_dir);
    EXPECT_EQ(chosen.hint, "The certificates trusted come from " + c.trusted + point);
  }
}

}  // namespace
}  // namespace tidewell::http::detail
