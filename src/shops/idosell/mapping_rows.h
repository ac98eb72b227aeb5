#pragma once
// What this adapter writes to the mapping rows after a push, through the
// catalogue's mapping operations. Writes of one batch share one transaction;
// each row still succeeds or fails on its own.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "common/error.h"

namespace kestrova::shops::idosell {

// Brings a listed row up to date after its product was pushed:
// platform_product_id as it is, quantity, price ("%.2f", only when the
// price is above 0) and updated_at.
struct RowUpdate {
  const catalogue::IntegrationProduct* row;
  std::int64_t stock = 0;
  double price = 0;
};

// Stores the link of a product to a shop id. With a listed row, that row is
// updated by id; otherwise the row of this integration and product is
// looked up and updated, or inserted (currency NULL).
struct LinkWrite {
  std::int32_t integration_id = 0;
  std::int32_t product_id = 0;
  const catalogue::IntegrationProduct* listed_row = nullptr;  // from the run's list, if any
  std::string platform_product_id;
  std::int64_t stock = 0;
  double price = 0;
};

// One status per row update, in order.
std::vector<Status> update_rows(catalogue::Db& db, const std::vector<RowUpdate>& updates);

// One status per link, in order.
std::vector<Status> store_links(catalogue::Db& db, const std::vector<LinkWrite>& links);

// "%.2f" of a price above 0; nullopt otherwise.
std::optional<std::string> price_text(double price);

}  // namespace kestrova::shops::idosell
