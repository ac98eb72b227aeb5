/*
 * Turns the merged JSON settings into the typed values a sync works with. Access data is strict: a
 * missing domain or token fails the read. The sync options are lenient: a value of the wrong type
 * leaves the default in place, and only a chunk size below 1 leaves a mark in the result.
 */
#include "shops/idosell/settings.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "engine/platform_settings.h"

namespace kestrova::shops::idosell {
namespace {

// Far above any catalogue; keeps the conversions from double defined.
constexpr double kLargestChunkSize = 1e9;
// The upper end of std::int32_t, held as a double so that the range is tested before the cast.
constexpr double kLargestWarehouseId = 2147483647.0;

// The pointer leads into settings, so it is valid only while that object lives unchanged. Settings
// that are no object act like an empty one.
const nlohmann::json* member(const nlohmann::json& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  const auto found = settings.find(key);
  return found == settings.end() ? nullptr : &*found;
}

// Numbers are not accepted: a JSON 1 gives false, while the text "1" gives true if it is listed in
// true_texts.
bool flag(const nlohmann::json& settings, const char* key,
          std::initializer_list<std::string_view> true_texts) {
  const nlohmann::json* value = member(settings, key);
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (!value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  for (const std::string_view accepted : true_texts) {
    if (text == accepted) return true;
  }
  return false;
}

}  // namespace

std::string base_address(std::string_view domain) {
  if (domain.starts_with("https://")) domain.remove_prefix(8);
  if (domain.starts_with("http://")) domain.remove_prefix(7);
  return fmt::format("https://{}/api/admin/v7", domain);
}

Result<ShopAccess> read_access(const nlohmann::json& settings) {
  auto domain = engine::required_setting_text(settings, "domain");
  if (!domain) return fail(domain.error());
  auto token = engine::required_setting_text(settings, "token");
  if (!token) return fail(token.error());
  return ShopAccess{.base_url = base_address(*domain), .token = std::move(*token)};
}

SyncSettings read_sync_settings(const nlohmann::json& settings) {
  SyncSettings out;
  if (const nlohmann::json* chunk = member(settings, "chunkSize");
      chunk != nullptr && chunk->is_number()) {
    // Fractions are cut before the test: 25.9 becomes 25, and 0.5 becomes 0 and so keeps the
    // default.
    const double value = std::trunc(chunk->get<double>());
    if (value >= 1) {
      out.chunk_size = static_cast<std::size_t>(std::min(value, kLargestChunkSize));
    } else {
      // Batches step by the size: 0 or less would never end.
      out.chunk_size_replaced = true;
    }
  }
  out.add_new_products = flag(settings, "addNewProducts", {"true", "1", "yes"});
  out.product_visible = flag(settings, "productVisible", {"true", "1", "yes", "y"});
  if (const nlohmann::json* warehouse = member(settings, "warehouseId");
      warehouse != nullptr && warehouse->is_number()) {
    const double value = std::trunc(warehouse->get<double>());
    // An id outside the range keeps the default of 1. The test uses the absolute value, so
    // -2147483648 is refused too.
    if (std::abs(value) <= kLargestWarehouseId) out.warehouse_id = static_cast<std::int32_t>(value);
  }
  if (const nlohmann::json* patterns = member(settings, "excludeNamePatterns");
      patterns != nullptr && patterns->is_string()) {
    out.exclude_name_patterns = patterns->get<std::string>();
  }
  return out;
}

}  // namespace kestrova::shops::idosell
