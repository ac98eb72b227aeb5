#pragma once
// One-time data migrations for catalogues written by earlier versions. Each
// records in `settings` under its marker key that it has acted ("executed")
// or found nothing to do ("skipped"), and never acts again once a marker is
// there. Both run at every start, before the schema is ensured.

#include "catalogue/db.h"

namespace kestrova::catalogue {

inline constexpr std::string_view kIntegrationProductsMarker = "migration_integration_products_v1";
inline constexpr std::string_view kResetAwNarzedziaSyncMarker =
    "migration_reset_aw_narzedzia_sync_v1";

// Rebuilds integration_products from the old layout keyed on the source's
// product key into the layout keyed on the catalogue product id. Mappings
// whose product no longer exists are dropped; the rebuild is all or nothing.
Status migrate_integration_products(Db& db);

// Clears last_processed_at of every AW Narzędzia JSON source once, so that
// their next fetch reads everything.
Status migrate_reset_aw_narzedzia_sync(Db& db);

}  // namespace kestrova::catalogue
