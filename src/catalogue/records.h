#pragma once
// The catalogue records, one per table, with fields in column order.
//
// Stored forms: ids and integers are int32_t (std::optional where NULL means
// "absent"), real columns std::optional<double>, numeric booleans
// std::optional<bool>, datetimes std::optional<common::Timestamp>, JSON blobs
// std::optional<std::string> holding the JSON text (nullopt is NULL, "" is a
// zero-length document). Text is std::optional<std::string> where NULL and
// "" are told apart (descriptions, optional texts), std::string elsewhere
// (NULL reads as ""). Every member has an initialiser, so a record can be
// written with designated initialisers naming only the fields that matter.

#include <cstdint>
#include <optional>
#include <string>

#include "common/time_text.h"

namespace kestrova::catalogue {

using OptTime = std::optional<common::Timestamp>;

struct Wholesaler {
  std::int32_t id = 0;
  std::string name{};                   // unique
  std::string type{};                   // source type key
  std::optional<std::string> config{};  // JSON object; credentials sealed at rest
  std::optional<std::string> description{};
  OptTime last_processed_at{};
  OptTime created_at{};
  OptTime updated_at{};
};

struct Platform {
  std::int32_t id = 0;
  std::string name{};
  std::string type{};                   // platform type key
  std::optional<std::string> config{};  // JSON object; credentials sealed at rest
  std::optional<std::string> description{};
  OptTime created_at{};
  OptTime updated_at{};
};

struct PriceTier {
  std::int32_t id = 0;
  std::string name{};
  std::optional<std::string> description{};
  std::optional<std::string> tiers{};  // JSON array of tier rules
  OptTime created_at{};
  OptTime updated_at{};
};

struct Integration {
  std::int32_t id = 0;
  std::string name{};
  std::int32_t wholesaler_id = 0;
  std::int32_t platform_id = 0;
  std::optional<std::int32_t> price_tier_id{};
  std::optional<bool> is_enabled{};
  std::string status{};                   // as stored; the values are IntegrationStatus's
  std::optional<std::string> config{};    // JSON object; credentials sealed at rest
  std::optional<std::string> schedule{};  // cron expression
  OptTime last_run_at{};
  OptTime last_successful_sync_at{};
  std::optional<std::int32_t> run_count{};  // NULL until the first run
  OptTime created_at{};
  OptTime updated_at{};

  // Related records, loaded on request (load_relations); never stored.
  std::optional<Platform> platform{};
  std::optional<Wholesaler> wholesaler{};
  std::optional<PriceTier> price_tier{};
};

struct Product {
  std::int32_t id = 0;
  std::int32_t wholesaler_id = 0;
  std::string wholesaler_product_id{};  // the source's own key; unique per wholesaler
  std::string sku{};
  std::string name{};
  std::string description{};
  std::string manufacturer{};
  std::string ean{};
  std::optional<double> weight{};  // kg
  std::optional<double> width{};   // cm
  std::optional<double> height{};  // cm
  std::optional<double> depth{};   // cm
  std::string image_urls{};        // separated by single spaces
  std::optional<double> price{};   // net
  std::string currency{};
  std::int32_t stock = 0;
  std::optional<std::string> attributes{};  // JSON object
  OptTime created_at{};
  OptTime updated_at{};
};

struct IntegrationProduct {
  std::int32_t id = 0;
  std::int32_t integration_id = 0;
  std::int32_t product_id = 0;
  std::string platform_product_id{};
  std::optional<std::string> price{};  // two decimals, such as "12.50"
  std::optional<std::string> currency{};
  std::optional<std::int32_t> quantity{};
  OptTime created_at{};
  OptTime updated_at{};
};

struct Setting {
  std::int32_t id = 0;
  std::string key{};                    // unique
  std::optional<std::string> schema{};  // JSON
  std::optional<std::string> value{};   // JSON
  OptTime created_at{};
  OptTime updated_at{};
};

struct IntegrationLog {
  std::int32_t id = 0;
  std::optional<std::int32_t> integration_id{};
  std::string level{};  // "info", "success", "warn", "error"
  std::string message{};
  std::optional<std::string> strategy_type{};
  std::optional<std::string> metadata{};   // JSON object
  std::optional<std::string> error{};      // JSON object
  std::optional<std::int64_t> duration{};  // milliseconds
  OptTime created_at{};
};

}  // namespace kestrova::catalogue
