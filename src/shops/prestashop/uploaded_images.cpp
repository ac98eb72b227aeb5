#include "shops/prestashop/uploaded_images.h"

#include "common/time_text.h"

namespace kestrova::shops::prestashop {

Result<std::set<std::string>> UploadedImages::urls_of(std::int64_t shop_product_id) const {
  return catalogue_.run([&](catalogue::Conn& conn) -> Result<std::set<std::string>> {
    std::set<std::string> urls;
    auto read = conn.query(
        "SELECT url FROM platform_images WHERE platform_id = ? AND shop_product_id = ?",
        [&](const catalogue::Row& row) { urls.insert(row.text(0)); }, std::int64_t{platform_id_},
        shop_product_id);
    if (!read) return fail_wrap("failed to read uploaded images", read.error());
    return urls;
  });
}

Status UploadedImages::remember(std::int64_t shop_product_id, const std::string& url,
                                std::int64_t image_id) const {
  return catalogue_.run([&](catalogue::Conn& conn) -> Status {
    auto written = conn.execute(
        "INSERT OR IGNORE INTO platform_images (platform_id, shop_product_id, url, image_id, "
        "created_at) VALUES (?, ?, ?, ?, ?)",
        std::int64_t{platform_id_}, shop_product_id, url,
        image_id > 0 ? std::optional<std::int64_t>(image_id) : std::nullopt, common::now_local());
    if (!written) return fail_wrap("failed to record an uploaded image", written.error());
    return {};
  });
}

}  // namespace kestrova::shops::prestashop
