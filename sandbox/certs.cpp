/*
 * Builds a throwaway certificate authority and a server certificate for localhost that it signs,
 * and writes them with the server's key as PEM files into a directory the caller names. Each
 * certificate is filled in completely, with names, key and extensions, before it is signed,
 * because a later change would invalidate the signature. The authority comes first, since the
 * server certificate takes its issuer name, key identifier and signature from it. The authority's
 * private key stays in memory and is gone when the call returns. A failed check throws
 * std::runtime_error.
 */
#include "certs.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tidewell::sandbox {
namespace {

// unique_ptr skips its deleter for null, so fclose is not called on a null FILE.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(FILE* p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;
using File = std::unique_ptr<FILE, Deleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer supplies the "keyid" value and `cert` the key that "hash" digests; for a
  // self-signed certificate both are the same object.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  check(serial && BN_rand(serial, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Starting an hour back lets a client whose clock runs slightly behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tidewell sandbox"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// Signs `cert` with `key` (ECDSA, SHA-256) so that both integers of the signature take the
// curve's whole size. Wine's certificate chain check (crypt32 under Wine 8) refuses a signature
// whose r or s is shorter, about one in a hundred of them: the Windows program under Wine would
// then meet a sandbox whose certificate "does not verify". Signing again draws a new signature.
void sign_full_length(X509* cert, EVP_PKEY* key, const char* what) {
  // Rounds bits up to bytes: (256 + 7) / 8 = 32 for P-256.
  const int size = (EVP_PKEY_bits(key) + 7) / 8;
  for (int attempt = 0; attempt < 64; ++attempt) {
    check(X509_sign(cert, key, EVP_sha256()) > 0, what);
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy and the certificate's own
    // stays put.
    const unsigned char* der = signature->data;
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, signature->length);
    check(parsed != nullptr, what);
    // BN_num_bytes ignores leading zero bytes: an r below 2^248 counts as 31 at most, not 32, and
    // brings another attempt.
    const bool full = BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == size && BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == size;
    ECDSA_SIG_free(parsed);
    if (full) return;
  }
  check(false, what);
}

void write_pem(const std::filesystem::path& path, mode_t mode, const std::function<bool(FILE*)>& writer) {
  // open applies `mode` only to a file it creates; an old file left in place would keep its former
  // permissions.
  std::filesystem::remove(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  check(fd >= 0, "open");
  File file(fdopen(fd, "w"));
  check(file != nullptr, "open");
  check(writer(file.get()), "write");
  // Flushing here brings out late write errors, since the deleter discards the result of fclose.
  check(std::fflush(file.get()) == 0, "write");
}

}  // namespace

CertFiles make_cert_chain(const std::filesystem::path& dir) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Tidewell sandbox CA");
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must precede the authority key identifier, which copies this value from the issuer, here the
  // certificate itself.
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign_full_length(ca.get(), ca_key.get(), "sign authority");

  Key leaf_key = new_key();
  Cert leaf = new_cert(leaf_key.get(), "localhost");
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
  add_ext(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(leaf.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  add_ext(leaf.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign_full_length(leaf.get(), ca_key.get(), "sign server");

  CertFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  write_pem(files.ca, 0644, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
  // The server's certificate goes first and its issuer after it, the order in which TLS sends a
  // chain.
  write_pem(files.cert, 0644,
            [&](FILE* f) { return PEM_write_X509(f, leaf.get()) == 1 && PEM_write_X509(f, ca.get()) == 1; });
  write_pem(files.key, 0600, [&](FILE* f) {
    return PEM_write_PrivateKey(f, leaf_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return files;
}

}  // namespace tidewell::sandbox
