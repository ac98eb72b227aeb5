#include "shops/prestashop/settings.h"

#include <fmt/format.h>

#include "engine/platform_settings.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr std::size_t kDefaultChunkSize = 10;
// Far above any catalogue; keeps the conversion from double defined.
constexpr double kLargestChunkSize = 1e9;

}  // namespace

Result<WebserviceAccess> read_access(const nlohmann::json& settings) {
  auto base_url = engine::required_setting_text(settings, "baseUrl");
  if (!base_url) return fail(base_url.error());
  auto key = engine::required_setting_text(settings, "apiKey");
  if (!key) return fail(key.error());
  if (base_url->ends_with('/')) base_url->pop_back();
  return WebserviceAccess{.address = *base_url + "/api", .key = std::move(*key)};
}

std::size_t read_chunk_size(const nlohmann::json& settings) {
  const auto found = settings.find("chunkSize");
  if (found == settings.end() || !found->is_number()) return kDefaultChunkSize;
  const double value = found->get<double>();
  if (!(value >= 1)) return kDefaultChunkSize;
  if (value > kLargestChunkSize) return static_cast<std::size_t>(kLargestChunkSize);
  return static_cast<std::size_t>(value);
}

}  // namespace kestrova::shops::prestashop
