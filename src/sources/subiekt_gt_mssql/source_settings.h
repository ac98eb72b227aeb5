#pragma once
// A Subiekt GT wholesaler's settings, checked in a fixed order: server,
// database, authType, username and password (SQL Server login only), then
// port, priceLevel and warehouseIds. The first failing check is the error.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "sources/subiekt_gt_mssql/connection_text.h"

namespace kestrova::sources::subiekt_gt {

inline constexpr int kDefaultPort = 1433;

struct SourceSettings {
  ConnectionTarget target;
  int price_level = 1;
  std::vector<std::int32_t> warehouse_ids;  // in the order given
};

// Numbers are cut to their integer part; a number beyond the 32-bit range
// counts as absent (a warehouse id as 0).
Result<SourceSettings> read_source_settings(const nlohmann::json& config);

}  // namespace kestrova::sources::subiekt_gt
