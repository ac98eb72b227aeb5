#pragma once
// Creating and completing the catalogue's tables.

#include "catalogue/db.h"

namespace kestrova::catalogue {

// Creates each missing table with its columns, unique indexes, foreign keys
// and lookup indexes, in the order wholesalers, platforms, price_tiers,
// integrations, products, integration_products, settings, integration_logs,
// platform_images, integration_fetch_counts, prestashop_sent_stock.
// A table that exists keeps every row and column: missing columns are added,
// missing indexes created, and a missing foreign key makes the table be
// rebuilt with its rows. A table that fails does not stop the others; the
// first failure is returned and every later one written to the process log.
Status ensure_schema(Db& db);

}  // namespace kestrova::catalogue
