#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace kestrova::testing {
namespace {

struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

// Long enough for any run; the authority dies with the run anyway.
constexpr long kValidSeconds = 24L * 60 * 60;

void check(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1, value);
}

// A certificate for `key` named `common_name`, signed by `issuer_key`; a
// null issuer makes it self-signed.
Certificate make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                             EVP_PKEY* issuer_key) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate allocation");
  X509* raw = certificate.get();
  check(X509_set_version(raw, 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(raw), serial) == 1, "serial number");
  check(X509_gmtime_adj(X509_getm_notBefore(raw), -60) != nullptr, "start of validity");
  check(X509_gmtime_adj(X509_getm_notAfter(raw), kValidSeconds) != nullptr, "end of validity");
  X509_NAME* name = X509_get_subject_name(raw);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "subject");
  X509* signer = issuer != nullptr ? issuer : raw;
  check(X509_set_issuer_name(raw, X509_get_subject_name(signer)) == 1, "issuer");
  check(X509_set_pubkey(raw, key) == 1, "public key");
  if (issuer == nullptr) {
    add_extension(raw, raw, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(raw, raw, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(raw, raw, NID_subject_key_identifier, "hash");
  } else {
    add_extension(raw, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(raw, issuer, NID_ext_key_usage, "serverAuth");
    add_extension(raw, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(raw, issuer, NID_authority_key_identifier, "keyid:always");
  }
  check(X509_sign(raw, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return certificate;
}

std::unique_ptr<BIO, Free> open_for_writing(const std::filesystem::path& path) {
  std::unique_ptr<BIO, Free> file(BIO_new_file(path.c_str(), "w"));
  check(file != nullptr, "opening a PEM file");
  return file;
}

void write_certificate(const std::filesystem::path& path, X509* certificate) {
  check(PEM_write_bio_X509(open_for_writing(path).get(), certificate) == 1,
        "writing a certificate");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  check(PEM_write_bio_PrivateKey(open_for_writing(path).get(), key, nullptr, nullptr, 0, nullptr,
                                 nullptr) == 1,
        "writing a key");
}

}  // namespace

TestCa::TestCa() {
  const Key ca_key = make_key();
  const Certificate ca = make_certificate(ca_key.get(), "Kestrova Test CA", 1, nullptr, nullptr);
  const Key server_key = make_key();
  const Certificate server =
      make_certificate(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());
  write_certificate(ca_file_, ca.get());
  write_certificate(certificate_file_, server.get());
  write_key(key_file_, server_key.get());
}

}  // namespace kestrova::testing
