#include "shops/prestashop/images.h"

#include <set>

#include <fmt/format.h>

#include "shops/prestashop/multipart_form.h"
#include "shops/prestashop/xml_answers.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr char kFallbackFilename[] = "image";
constexpr char kFallbackContentType[] = "application/octet-stream";

// The last path segment of the address, without query or fragment.
std::string filename_of(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const auto slash = url.rfind('/');
  if (slash == std::string_view::npos) return kFallbackFilename;
  const std::string_view name = url.substr(slash + 1);
  return name.empty() ? kFallbackFilename : std::string(name);
}

}  // namespace

Result<std::int64_t> ImageUploader::upload_one(std::int64_t product_id,
                                               const std::string& url) const {
  auto downloaded = downloads_.send(common::HttpRequest{.method = "GET", .url = url});
  if (!downloaded) return fail_wrap("download failed", downloaded.error());
  if (downloaded->status < 200 || downloaded->status > 299) {
    return fail(fmt::format("download failed: status {}", downloaded->status));
  }
  const EncodedForm form = encode_multipart(FormFile{
      .field = "image",
      .filename = filename_of(url),
      .content_type = downloaded->header("Content-Type").value_or(kFallbackContentType),
      .data = std::move(downloaded->body),
  });
  auto answer =
      shop_.post_form(fmt::format("/images/products/{}", product_id), form.content_type, form.body);
  if (!answer) return fail_wrap("upload failed", answer.error());
  // The id only documents the upload; an answer without one still counts.
  return read_created_id(*answer, "image").value_or(0);
}

int ImageUploader::upload(std::int64_t product_id, const std::vector<std::string>& urls) const {
  std::set<std::string> done;
  if (uploaded_ != nullptr) {
    auto known = uploaded_->urls_of(product_id);
    if (!known) {
      // Uploading blind could repeat every picture; a later run tries again.
      log_.writef("⚠️  Images of product {} skipped: {}", product_id, known.error().message());
      return 0;
    }
    done = std::move(*known);
  }
  int uploads = 0;
  for (const std::string& url : urls) {
    if (url.empty() || !done.insert(url).second) continue;
    auto image_id = upload_one(product_id, url);
    if (!image_id) {
      log_.writef("⚠️  Failed to upload image for product {}: {}", product_id,
                  image_id.error().message());
      continue;
    }
    ++uploads;
    log_.writef("📸 Uploaded image {} to product {} (image ID: {})", url, product_id, *image_id);
    if (uploaded_ == nullptr) continue;
    if (auto remembered = uploaded_->remember(product_id, url, *image_id); !remembered) {
      log_.writef("⚠️  Upload of image {} to product {} not recorded: {}", url, product_id,
                  remembered.error().message());
    }
  }
  return uploads;
}

}  // namespace kestrova::shops::prestashop
