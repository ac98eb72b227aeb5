#pragma once
// The ERP's product list: one row per product not marked deleted, in ERP id
// order, with one price level, the summed stock of the chosen warehouses,
// the additional barcode with the lowest id (else the main one) and the
// product's sales VAT rate as a percentage.

#include <cstddef>
#include <optional>
#include <string>

#include "common/error.h"
#include "engine/standard_product.h"
#include "sources/subiekt_gt_mssql/odbc_session.h"

namespace kestrova::sources::subiekt_gt {

// Longest text value read; a longer one makes its row unreadable.
inline constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;

// The query with one '?' per warehouse, bound to the warehouse ids in order.
std::string product_query(int price_level, std::size_t warehouse_count);

// The current row as a product; nullopt for a row without a net price at
// the chosen level. Fails for a row that cannot be read (a NULL where none
// is allowed, a value of another type, a text too long).
Result<std::optional<engine::StandardProduct>> read_product(OdbcRows& rows);

}  // namespace kestrova::sources::subiekt_gt
