/*
 * Turns the CA settings into the paths a transfer verifies against and the text that explains a
 * certificate failure. The choice is made from the arguments alone, without looking at the disk,
 * and the hint is composed along with it. Whether the chosen paths exist is checked separately,
 * from the stored result. libcurl's built-in paths serve only as wording for the hint and are not
 * copied into the chosen paths.
 */
#include "sys/curl/http_trust.hpp"

#include <curl/curl.h>

#include <filesystem>
#include <system_error>

#include "sys/files.hpp"

namespace tidewell::http::detail {

Certificates choose_certificates(const Trust& trust, const std::string& default_file, const std::string& default_dir) {
  Certificates chosen;
  // Wording for the hint only. With both file settings present it reads "CURL_CA_BUNDLE, which
  // wins over SSL_CERT_FILE", while ca_file_setting keeps the bare name for missing_certificates.
  std::string file_setting;
  if (trust.ca_bundle) {
    chosen.ca_file = *trust.ca_bundle;
    chosen.ca_file_setting = file_setting = "CURL_CA_BUNDLE";
    if (trust.cert_file) file_setting += ", which wins over SSL_CERT_FILE";
  } else if (trust.cert_file) {
    chosen.ca_file = *trust.cert_file;
    chosen.ca_file_setting = file_setting = "SSL_CERT_FILE";
  }
  if (trust.cert_dir) chosen.ca_dir = *trust.cert_dir;

  auto system_store = [](const std::string& file, const std::string& dir) {
    std::string text = "the system's store";
    if (!file.empty() && !dir.empty()) return text + " (" + files::quoted(file) + " and " + files::quoted(dir) + ")";
    if (!file.empty() || !dir.empty()) return text + " (" + files::quoted(file.empty() ? dir : file) + ")";
    return text;
  };
  std::string trusted;
  if (!chosen.ca_file.empty()) {
    trusted = "the CA file " + files::quoted(chosen.ca_file) + " named by " + file_setting;
    if (!chosen.ca_dir.empty())
      trusted += ", and the CA folder " + files::quoted(chosen.ca_dir) + " named by SSL_CERT_DIR";
  } else if (!chosen.ca_dir.empty()) {
    // A folder on its own replaces only libcurl's default folder. The default file stays in use,
    // so it is named here and the default folder is left out.
    trusted = "the CA folder " + files::quoted(chosen.ca_dir) + " named by SSL_CERT_DIR, and " +
              system_store(default_file, "");
  } else {
    trusted =
        system_store(default_file, default_dir) + ", as none of CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR is set";
  }
  chosen.hint = "The certificates trusted come from " + trusted +
                ". Point CURL_CA_BUNDLE (or SSL_CERT_FILE, SSL_CERT_DIR) at the CA certificates that "
                "sign the service's certificate.";
  return chosen;
}

std::vector<std::string> missing_certificates(const Certificates& certificates) {
  namespace fs = std::filesystem;
  std::vector<std::string> missing;
  // The error_code overloads of status report a failure through this variable instead of throwing.
  // They follow symbolic links, so a link whose target is gone counts as missing.
  std::error_code ec;
  if (!certificates.ca_file.empty()) {
    const fs::file_status status = fs::status(certificates.ca_file, ec);
    const std::string named =
        "the CA file " + files::quoted(certificates.ca_file) + " named by " + certificates.ca_file_setting;
    if (!fs::exists(status))
      missing.push_back(named + " does not exist");
    else if (fs::is_directory(status))
      missing.push_back(named + " is a folder, not a file");
  }
  if (!certificates.ca_dir.empty()) {
    const fs::file_status status = fs::status(certificates.ca_dir, ec);
    const std::string named = "the CA folder " + files::quoted(certificates.ca_dir) + " named by SSL_CERT_DIR";
    if (!fs::exists(status))
      missing.push_back(named + " does not exist");
    else if (!fs::is_directory(status))
      missing.push_back(named + " is not a folder");
  }
  return missing;
}

std::string default_ca_file() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // cainfo may be null, and a std::string must not be built from a null pointer, so both null
  // cases become an empty string.
  return info && info->cainfo ? info->cainfo : "";
}

std::string default_ca_dir() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->capath ? info->capath : "";
}

}  // namespace tidewell::http::detail
