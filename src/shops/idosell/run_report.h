#pragma once
// What this adapter tells the run's change report of one product: the
// values this program last sent come from the product's mapping row (none
// without a row), the new ones are what the run sends now.

#include <string>

#include "catalogue/records.h"
#include "catalogue/run_records.h"
#include "engine/standard_product.h"

namespace kestrova::shops::idosell {

catalogue::RunChange product_change(const engine::StandardProduct& product,
                                    catalogue::ChangeKind kind,
                                    const catalogue::IntegrationProduct* row,
                                    std::string shop_product_id);

// A failed product, with the values it was sent with.
catalogue::RunChange failed_change(const engine::StandardProduct& product,
                                   const catalogue::IntegrationProduct* row, std::string message);

}  // namespace kestrova::shops::idosell
