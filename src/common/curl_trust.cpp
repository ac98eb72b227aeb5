#include "common/curl_trust.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kestrova::common {

void ensure_curl_initialised() {
  // curl_global_init is not thread-safe; a function-local static runs it once.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

std::shared_ptr<const CurlExtraTrust> CurlExtraTrust::load(const std::filesystem::path& file) {
  auto trust = std::make_shared<CurlExtraTrust>();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    trust->error_ =
        fmt::format("cannot read TLS CA file {}: {}", file.string(), std::strerror(errno));
    return trust;
  }
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos != nullptr) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 == nullptr) continue;
      // OpenSSL reference-counts each X509; the store takes its own.
      X509_up_ref(info->x509);
      trust->certificates_.push_back(info->x509);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  ERR_clear_error();
  if (trust->certificates_.empty()) {
    trust->error_ = fmt::format("TLS CA file {} holds no PEM certificate", file.string());
  }
  return trust;
}

CurlExtraTrust::~CurlExtraTrust() {
  for (X509* certificate : certificates_) X509_free(certificate);
}

CURLcode CurlExtraTrust::apply(CURL* handle) const {
  if (auto set = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_to_context);
      set != CURLE_OK) {
    return set;
  }
  return curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(this));
}

// CURLOPT_SSL_CTX_FUNCTION: runs on each new TLS context, after libcurl has
// loaded the system store, so the bundle adds to it instead of replacing it.
CURLcode CurlExtraTrust::add_to_context(CURL*, void* ssl_ctx, void* user) {
  const auto* trust = static_cast<const CurlExtraTrust*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* certificate : trust->certificates_) X509_STORE_add_cert(store, certificate);
  // A certificate already in the store is not an error worth keeping.
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace kestrova::common
