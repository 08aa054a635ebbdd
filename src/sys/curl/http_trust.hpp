#pragma once
// Which certificates the libcurl transport trusts, chosen from the settings the way the curl
// command chooses them: a named bundle (CURL_CA_BUNDLE, else SSL_CERT_FILE) and folder
// (SSL_CERT_DIR), else libcurl's own defaults (the system's store); and the hint a certificate
// failure ends with, naming what was trusted and the setting that chose it.

#include <string>
#include <vector>

#include "sys/http.hpp"

namespace tidewell::http::detail {

struct Certificates {
  std::string ca_file;          // empty: libcurl's default
  std::string ca_dir;           // empty: libcurl's default
  std::string ca_file_setting;  // the setting that named ca_file ("CURL_CA_BUNDLE", "SSL_CERT_FILE")
  // "The certificates trusted come from ... . Point CURL_CA_BUNDLE (or SSL_CERT_FILE,
  // SSL_CERT_DIR) at the CA certificates that sign the service's certificate."
  std::string hint;
};

// The certificates `trust` chooses, with `default_file` and `default_dir` (each empty when
// there is none) named as the system's store. Never throws but for memory.
Certificates choose_certificates(const Trust& trust, const std::string& default_file, const std::string& default_dir);

// What a certificate failure adds before the hint when the CA file or folder the settings
// chose is not there: "the CA file "<path>" named by CURL_CA_BUNDLE does not exist" (or is a
// folder), "the CA folder "<path>" named by SSL_CERT_DIR does not exist" (or is not a folder),
// one cause each. Nothing when both are there or libcurl's defaults are used. Never throws but
// for memory.
std::vector<std::string> missing_certificates(const Certificates& certificates);

// libcurl's own CA file and folder, each empty when libcurl has none built in. Never throws.
std::string default_ca_file();
std::string default_ca_dir();

}  // namespace tidewell::http::detail
