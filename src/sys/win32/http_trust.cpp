/*
 * Turns the configured CA file and folder into an in-memory root store and a chain engine over it,
 * then judges a server's certificate with that engine. The constructor does all the loading and
 * records any failure as text instead of reporting it, so a later check can explain a refusal. A
 * check takes the certificate from the request handle, builds its chain, applies the SSL policy
 * and, for an IP host, compares the address itself. With a folder alone, a refusal is tried again
 * on the system's engine. The paths are also kept, so that they can be looked at afresh after a
 * failure.
 */
#include "sys/win32/http_trust.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <wincrypt.h>

#include "sys/files.hpp"

namespace tidewell::http::detail {

using ::tidewell::win32::widen;

namespace {

// Adds every certificate of the PEM (or DER) file `path` to `store`. Returns how many.
int add_certificates_of(HCERTSTORE store, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened counts as zero certificates, which the constructor turns into its
  // message.
  if (!in) return 0;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int added = 0;
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t at = 0;
  // Set by the first BEGIN marker, even if its block turns out to be broken, so that PEM text is
  // never offered to the store as DER below.
  bool pem = false;
  while ((at = content.find(kBegin, at)) != std::string::npos) {
    pem = true;
    std::size_t end = content.find(kEnd, at);
    // A block without its END marker stops the scan; the certificates before it stay added.
    if (end == std::string::npos) break;
    end += kEnd.size();
    DWORD size = 0;
    const char* block = content.data() + at;
    const auto length = static_cast<DWORD>(end - at);
    // The first call only asks for the decoded size, the second fills the buffer. A block that
    // fails either step is skipped and the scan goes on with the next one.
    if (CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_USE_EXISTING,
                                           nullptr))
        ++added;
    }
    // Continues after the END marker; `at` left on this BEGIN would find the same block for ever.
    at = end;
  }
  // Without any marker the whole content is taken as one DER certificate. A duplicate counts as
  // added too, since CERT_STORE_ADD_USE_EXISTING succeeds when the store already has it.
  if (!pem && !content.empty() &&
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(content.data()),
                                       static_cast<DWORD>(content.size()), CERT_STORE_ADD_USE_EXISTING, nullptr))
    ++added;
  return added;
}

// The SSL policy's verdict on `chain` for `server_name` (nullptr: no name check).
DWORD ssl_policy_error(PCCERT_CHAIN_CONTEXT chain, const wchar_t* server_name) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(server_name);
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value only says whether the policy could be evaluated; the verdict itself is in
  // status.dwError, where 0 means accepted.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) return GetLastError();
  return status.dwError;
}

// Whether `certificate` names the IP address `host` (a dotted quad or "[v6]") among its
// subject alternative names.
bool names_address(PCCERT_CONTEXT certificate, const std::string& host) {
  std::vector<BYTE> address;
  if (host.size() > 2 && host.front() == '[') {
    auto v6 = boost::urls::parse_ipv6_address(std::string_view(host).substr(1, host.size() - 2));
    if (!v6) return false;
    auto bytes = v6->to_bytes();
    address.assign(bytes.begin(), bytes.end());
  } else {
    auto v4 = boost::urls::parse_ipv4_address(host);
    if (!v4) return false;
    auto bytes = v4->to_bytes();
    address.assign(bytes.begin(), bytes.end());
  }
  const std::size_t length = address.size();
  PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                certificate->pCertInfo->rgExtension);
  if (!extension) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  // CRYPT_DECODE_ALLOC_FLAG makes the system allocate `names`, hence the LocalFree after the loop.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    // The lengths are compared before memcmp, so a 4-byte address is never held against a 16-byte
    // entry or read past its end.
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == length &&
            std::memcmp(entry.IPAddress.pbData, address.data(), length) == 0;
  }
  LocalFree(names);
  return found;
}

bool is_address(const std::string& host) {
  return (host.size() > 2 && host.front() == '[') || boost::urls::parse_ipv4_address(host).has_value();
}

// Several bits may be set at once and the first test that matches names the reason: an expired
// certificate from an untrusted root is reported as untrusted, not as expired.
std::string describe_chain_status(DWORD status) {
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return "it is signed by a CA that is not trusted";
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return "its chain does not reach a trusted CA";
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "it has expired or is not valid yet";
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "its signature does not verify";
  if (status & CERT_TRUST_IS_REVOKED) return "it is revoked";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "it is not meant for a TLS server";
  return "its chain does not verify (status " + std::to_string(status) + ")";
}

}  // namespace

Certificates::Certificates(const Trust& trust) {
  std::string file;
  std::string file_setting;
  // Whether ca_bundle holds a value decides the branch, not its text: an empty one still hides
  // cert_file and then counts as no file.
  if (trust.ca_bundle) {
    file = *trust.ca_bundle;
    file_setting = "CURL_CA_BUNDLE";
    if (trust.cert_file) file_setting += ", which wins over SSL_CERT_FILE";
  } else if (trust.cert_file) {
    file = *trust.cert_file;
    file_setting = "SSL_CERT_FILE";
  }
  const std::string dir = trust.cert_dir.value_or("");
  file_ = file;
  // The bare variable name for missing(), without the "which wins over" remark that the hint
  // carries.
  file_setting_ = trust.ca_bundle ? "CURL_CA_BUNDLE" : "SSL_CERT_FILE";
  dir_ = dir;

  // The same words as the libcurl transport's, the system's store having no file of its own.
  std::string trusted;
  if (!file.empty()) {
    trusted = "the CA file " + files::quoted(file) + " named by " + file_setting;
    if (!dir.empty()) trusted += ", and the CA folder " + files::quoted(dir) + " named by SSL_CERT_DIR";
  } else if (!dir.empty()) {
    trusted = "the CA folder " + files::quoted(dir) + " named by SSL_CERT_DIR, and the system's store";
  } else {
    trusted = "the system's store, as none of CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR is set";
  }
  hint_ = "The certificates trusted come from " + trusted +
          ". Point CURL_CA_BUNDLE (or SSL_CERT_FILE, SSL_CERT_DIR) at the CA certificates that "
          "sign the service's certificate.";

  // With nothing configured, checked_here_ stays false and neither store nor engine is made.
  if (file.empty() && dir.empty()) return;
  checked_here_ = true;
  system_store_too_ = file.empty();
  roots_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!roots_) {
    unreadable_ = "no certificate store could be made for the CA file";
    return;
  }
  int added = 0;
  if (!file.empty()) {
    added += add_certificates_of(roots_, std::filesystem::path(widen(file)));
    // Recorded even if the folder then supplies certificates; check() adds it to its refusal.
    if (added == 0) unreadable_ = "the CA file " + files::quoted(file) + " holds no certificate that can be read";
  }
  if (!dir.empty()) {
    // A folder of certificates as OpenSSL keeps them: every file in it that holds one.
    std::error_code ec;
    int in_folder = 0;
    // With `ec`, a folder that cannot be opened gives an end iterator, so the loop has no rounds
    // and the count stays 0.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(widen(dir)), ec)) {
      if (entry.is_regular_file(ec)) in_folder += add_certificates_of(roots_, entry.path());
    }
    added += in_folder;
  }
  // Reached with an empty unreadable_ only for a folder alone, as a file without certificates has
  // already left its message.
  if (added == 0 && unreadable_.empty()) unreadable_ = "the CA folder " + files::quoted(dir) + " holds no certificate";

  // The size of the configuration as Windows 7 knew it, up to hExclusiveTrustedPeople: newer
  // systems accept it too, and Wine accepts no other.
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  // An exclusive root store replaces the system's roots for this engine; without it the engine
  // would accept the system's CAs as well.
  config.hExclusiveRoot = roots_;
  if (!CertCreateCertificateChainEngine(&config, &engine_)) {
    engine_ = nullptr;
    if (unreadable_.empty()) unreadable_ = "no certificate chain engine could be made for the CA file";
  }
}

Certificates::~Certificates() {
  if (engine_) CertFreeCertificateChainEngine(engine_);
  if (roots_) CertCloseStore(roots_, 0);
}

// Meant for an object whose checked_here() is true; otherwise there is no engine and the answer is
// a refusal.
std::optional<std::string> Certificates::check(HINTERNET request, const std::string& host) const {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate)
    return "the server's certificate could not be read";
  // The query hands over a certificate context that the caller must free; this guard does so on
  // every return below.
  struct Free {
    PCCERT_CONTEXT c;
    ~Free() { CertFreeCertificateContext(c); }
  } free_certificate{certificate};

  const bool address = is_address(host);
  const std::wstring name = widen(host);
  // Which engine's roots vouch for the certificate: the file's, and with a folder alone the
  // system's too. An IP origin is matched against the certificate's IP entries here, since
  // the policy's name check does not match addresses everywhere.
  auto verdict = [&](HCERTCHAINENGINE engine) -> std::optional<std::string> {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // Asks for a chain valid for TLS server authentication; a certificate limited to other uses
    // gets CERT_TRUST_IS_NOT_VALID_FOR_USAGE.
    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The store that came with the certificate is searched for intermediates. Flags of 0 request
    // no revocation check.
    if (!CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain))
      return "its chain could not be built";
    // Revocation that is unknown or offline is masked out, so it alone leaves CERT_TRUST_NO_ERROR;
    // CERT_TRUST_IS_REVOKED remains and refuses.
    const DWORD status =
        chain->TrustStatus.dwErrorStatus & ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    std::optional<std::string> why;
    if (status != CERT_TRUST_NO_ERROR) {
      why = describe_chain_status(status);
    } else if (DWORD policy = ssl_policy_error(chain, address ? nullptr : name.c_str()); policy != 0) {
      why = policy == static_cast<DWORD>(CERT_E_CN_NO_MATCH)
                ? "it is not for " + host
                : "the SSL policy refuses it (" + std::to_string(policy) + ")";
    } else if (address && !names_address(certificate, host)) {
      why = "it is not for " + host;
    }
    // `why` owns its text, so the chain can be freed before it is returned.
    CertFreeCertificateChain(chain);
    return why;
  };

  std::optional<std::string> why = engine_ ? verdict(engine_) : std::optional<std::string>(unreadable_);
  // A null engine is the system's default one. It is asked only after the folder's roots refuse,
  // and if it refuses too, the first reason is the one reported.
  if (why && system_store_too_ && !verdict(nullptr)) return std::nullopt;
  if (!why) return std::nullopt;
  std::string text = "the server's certificate is not trusted: " + *why;
  // A reason such as an untrusted CA would not show that the configured file gave no roots, so the
  // loading failure is added.
  if (!unreadable_.empty()) text += " (" + unreadable_ + ")";
  return text;
}

std::vector<std::string> Certificates::missing() const {
  namespace fs = std::filesystem;
  std::vector<std::string> missing;
  std::error_code ec;
  if (!file_.empty()) {
    // The overload with `ec` yields a status instead of throwing for a path that is not there.
    // File and folder are looked at separately, so both can be listed.
    const fs::file_status status = fs::status(fs::path(widen(file_)), ec);
    const std::string named = "the CA file " + files::quoted(file_) + " named by " + file_setting_;
    if (!fs::exists(status))
      missing.push_back(named + " does not exist");
    else if (fs::is_directory(status))
      missing.push_back(named + " is a folder, not a file");
  }
  if (!dir_.empty()) {
    const fs::file_status status = fs::status(fs::path(widen(dir_)), ec);
    const std::string named = "the CA folder " + files::quoted(dir_) + " named by SSL_CERT_DIR";
    if (!fs::exists(status))
      missing.push_back(named + " does not exist");
    else if (!fs::is_directory(status))
      missing.push_back(named + " is not a folder");
  }
  return missing;
}

}  // namespace tidewell::http::detail
