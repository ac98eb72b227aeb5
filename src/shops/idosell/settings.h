#pragma once
// The keys an IdoSell sync takes from its merged settings
// (engine/platform_settings.h). Values of another type than the one a key
// takes count as absent; texts compare exactly, case included.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace kestrova::shops::idosell {

inline constexpr std::size_t kDefaultChunkSize = 100;

// Where and as whom the admin API is called. The token is a credential: it
// goes into the X-API-KEY header and nowhere else.
struct ShopAccess {
  std::string base_url;  // "https://<domain>/api/admin/v7"
  std::string token;
};

struct SyncSettings {
  std::size_t chunk_size = kDefaultChunkSize;
  // A `chunkSize` number below 1 was given and replaced by the default.
  bool chunk_size_replaced = false;
  bool add_new_products = false;
  bool product_visible = false;
  std::int32_t warehouse_id = 1;
  std::string exclude_name_patterns;

  // The one-letter text sent as productInVisible on create.
  std::string product_in_visible() const { return product_visible ? "y" : "n"; }
};

// "https://<domain>/api/admin/v7" with one leading "https://" and then one
// leading "http://" taken off the domain; nothing else is changed, so a port
// or a trailing slash stays.
std::string base_address(std::string_view domain);

// `domain` then `token`, each a non-empty text; the first one missing fails
// with "missing or invalid '<key>' in config".
Result<ShopAccess> read_access(const nlohmann::json& settings);

SyncSettings read_sync_settings(const nlohmann::json& settings);

}  // namespace kestrova::shops::idosell
