#pragma once
// A product's pictures into the shop. The webservice takes a picture as a
// file (POST /images/products/<id>, form field "image") and fetches no
// address itself: each address is downloaded here, without the shop's key,
// and uploaded in the order given. The shop makes the first picture of a
// product that has none its cover.

#include <cstdint>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/process_log.h"
#include "shops/prestashop/uploaded_images.h"
#include "shops/prestashop/webservice.h"

namespace kestrova::shops::prestashop {

class ImageUploader {
 public:
  // `uploaded`, when given, skips the addresses already uploaded to a
  // product and records each new upload; without it every address is sent.
  ImageUploader(const Webservice& shop, const common::HttpClient& downloads,
                common::ProcessLog& log, const UploadedImages* uploaded)
      : shop_(shop), downloads_(downloads), log_(log), uploaded_(uploaded) {}

  // Uploads the product's new addresses, once each. Failures are logged and
  // leave the address to a later run; the count of uploads is returned.
  int upload(std::int64_t product_id, const std::vector<std::string>& urls) const;

 private:
  Result<std::int64_t> upload_one(std::int64_t product_id, const std::string& url) const;

  const Webservice& shop_;
  const common::HttpClient& downloads_;
  common::ProcessLog& log_;
  const UploadedImages* uploaded_;
};

}  // namespace kestrova::shops::prestashop
