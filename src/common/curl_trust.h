#pragma once
// What every libcurl handle of the system shares: the library set up once,
// and the extra certificates (TLS_CA_FILE) that TLS connections trust in
// addition to the system store.
//
// Thread safety: a loaded CurlExtraTrust is read-only and may serve any
// number of handles on any threads.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

typedef struct x509_st X509;

namespace kestrova::common {

// Runs curl_global_init once, whichever thread asks first.
void ensure_curl_initialised();

class CurlExtraTrust {
 public:
  // The certificates of a PEM bundle. A bundle that cannot be read or holds
  // no certificate gives an object whose error() says why, so that callers
  // fail rather than quietly trust less than asked.
  static std::shared_ptr<const CurlExtraTrust> load(const std::filesystem::path& file);

  CurlExtraTrust() = default;
  ~CurlExtraTrust();
  CurlExtraTrust(const CurlExtraTrust&) = delete;
  CurlExtraTrust& operator=(const CurlExtraTrust&) = delete;

  // Empty when the bundle can be used.
  const std::string& error() const { return error_; }

  // Makes every TLS context of `handle` trust the bundle besides the system
  // store (which CURLOPT_CAINFO would replace). The object must outlive the
  // handle's transfers.
  CURLcode apply(CURL* handle) const;

 private:
  static CURLcode add_to_context(CURL*, void* ssl_ctx, void* user);

  std::vector<X509*> certificates_;
  std::string error_;
};

}  // namespace kestrova::common
