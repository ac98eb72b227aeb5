/*
 * Builds the change entries of the run report from the product as the run sends it and, where
 * there is one, the mapping row with the values sent last; a failed entry is an ordinary entry
 * with an error text added.
 */
#include "shops/idosell/run_report.h"

#include <utility>

#include "shops/idosell/planning.h"

namespace kestrova::shops::idosell {

catalogue::RunChange product_change(const engine::StandardProduct& product,
                                    catalogue::ChangeKind kind,
                                    const catalogue::IntegrationProduct* row,
                                    std::string shop_product_id) {
  catalogue::RunChange change{.product_id = product.db_product_id,
                              .shop_product_id = std::move(shop_product_id),
                              .name = product.name,
                              .sku = product.sku,
                              .ean = product.ean,
                              .kind = kind,
                              .new_stock = product.stock};
  // A price of 0 or less is never sent.
  if (product.price > 0) change.new_price = product.price;
  // The old values stay unset without a row, and one by one where the row lacks a price or a
  // quantity, so an unknown value is not reported as 0.
  if (row != nullptr) {
    if (row->price) change.old_price = leading_price(*row->price);
    if (row->quantity) change.old_stock = *row->quantity;
  }
  return change;
}

catalogue::RunChange failed_change(const engine::StandardProduct& product,
                                   const catalogue::IntegrationProduct* row, std::string message) {
  // Reuses the normal entry, so a failure shows the same old and new values. The shop id comes
  // from the row and is empty without one.
  catalogue::RunChange change = product_change(product, catalogue::ChangeKind::kFailed, row,
                                               row != nullptr ? row->platform_product_id : "");
  change.error = std::move(message);
  return change;
}

}  // namespace kestrova::shops::idosell
