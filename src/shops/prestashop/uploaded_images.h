#pragma once
// Which image addresses were uploaded to which shop product, kept in the
// catalogue's platform_images table so that a later run uploads only new
// addresses and never repeats a picture.

#include <cstdint>
#include <set>
#include <string>

#include "catalogue/db.h"
#include "common/error.h"

namespace kestrova::shops::prestashop {

class UploadedImages {
 public:
  UploadedImages(catalogue::Db& catalogue, std::int32_t platform_id)
      : catalogue_(catalogue), platform_id_(platform_id) {}

  // The addresses already uploaded to this shop product.
  Result<std::set<std::string>> urls_of(std::int64_t shop_product_id) const;

  // Records an upload; recording the same address again changes nothing.
  Status remember(std::int64_t shop_product_id, const std::string& url,
                  std::int64_t image_id) const;

 private:
  catalogue::Db& catalogue_;
  std::int32_t platform_id_;
};

}  // namespace kestrova::shops::prestashop
