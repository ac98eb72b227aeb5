/*
 * Fetches a wholesaler's products from its ERP over ODBC and mirrors them in the catalogue. A
 * fetch stamps the wholesaler, reads the settings, connects, pings and queries, then stages the
 * products and looks up their catalogue ids. A failure on the ERP side ends the fetch with an
 * error, while a catalogue failure is only logged and the products are still returned.
 */
#include "sources/subiekt_gt_mssql/subiekt_gt_mssql_adapter.h"

#include <algorithm>

#include "catalogue/wholesaler_stamp.h"
#include "common/time_text.h"
#include "sources/subiekt_gt_mssql/connection_check.h"
#include "sources/subiekt_gt_mssql/product_query.h"
#include "sources/subiekt_gt_mssql/product_staging.h"
#include "sources/subiekt_gt_mssql/source_settings.h"
#include "sources/subiekt_gt_mssql/warehouse_listing.h"

namespace kestrova::sources {
namespace {

using subiekt_gt::OdbcRows;
using subiekt_gt::OdbcSession;

// Every readable product row, in query order; unreadable rows are logged and
// skipped, rows without a net price skipped silently.
Result<std::vector<engine::StandardProduct>> read_products(OdbcRows& rows,
                                                           common::ProcessLog& log) {
  std::vector<engine::StandardProduct> products;
  for (;;) {
    auto more = rows.next();
    // A failure in mid-result drops the products read so far, so a broken connection cannot pass
    // for a shorter list.
    if (!more) return fail_wrap("error iterating rows", more.error());
    if (!*more) return products;
    // There are three outcomes: an error for an unreadable row, an empty optional for a row
    // without a net price, or a product.
    auto product = subiekt_gt::read_product(rows);
    if (!product) {
      log.writef("Error scanning row: {}", product.error().message());
      continue;
    }
    if (*product) products.push_back(std::move(**product));
  }
}

}  // namespace

SubiektGtMssqlAdapter::SubiektGtMssqlAdapter(common::ProcessLog& log, subiekt_gt::OdbcLimits limits,
                                             std::string driver)
    : log_(log), limits_(limits), driver_(std::move(driver)) {}

engine::CheckOutcome SubiektGtMssqlAdapter::check_connection(const nlohmann::json& config) const {
  // The listing's limits act as a ceiling: an adapter built with shorter ones keeps them, one
  // built with longer ones is held to the listing's.
  const subiekt_gt::OdbcLimits limits{
      .login = std::min(limits_.login, subiekt_gt::kListingLimits.login),
      .query = std::min(limits_.query, subiekt_gt::kListingLimits.query)};
  return subiekt_gt::check_connection(config, log_, limits, driver_);
}

Result<std::vector<engine::StandardProduct>> SubiektGtMssqlAdapter::fetch_products(
    const engine::FetchSettings& settings) {
  catalogue::Db* const db = settings.catalogue_db;
  const std::int32_t wholesaler_id = settings.wholesaler_id.value_or(0);
  // An absent id became 0 above, so both a missing id and a missing catalogue switch off all
  // catalogue work.
  const bool staging = db != nullptr && wholesaler_id > 0;
  // Taken once, so that the stamp and the staged rows carry the same time.
  const common::Timestamp started = common::now_local();
  // Stamped before the settings are checked: a fetch that fails on them
  // still counts as processed.
  if (staging) {
    if (auto stamped = catalogue::write_last_processed(*db, wholesaler_id, started); !stamped) {
      log_.writef("SubiektGtMssqlAdapter: ⚠ Failed to update last_processed_at: {}",
                  stamped.error().message());
    }
  }

  auto source = subiekt_gt::read_source_settings(settings.config);
  if (!source) return fail(source.error());
  auto text = subiekt_gt::connection_text(source->target, driver_);
  if (!text) return fail_wrap("failed to create MSSQL connection", text.error());

  std::vector<engine::StandardProduct> products;
  {
    log_.writef("🔌 SubiektGtMssqlAdapter: Connecting to {}:{}/{}", source->target.server,
                source->target.port, source->target.database);
    auto session = OdbcSession::open(std::move(*text), limits_);
    if (!session) return fail_wrap("failed to create MSSQL connection", session.error());
    if (auto pinged = session->ping(); !pinged) {
      return fail_wrap("failed to ping MSSQL database", pinged.error());
    }
    log_.write("✅ SubiektGtMssqlAdapter: Connected successfully");

    // The statement is built for the number of ids and the ids are passed beside it, so both must
    // come from the same list.
    auto rows =
        session->query(subiekt_gt::product_query(source->price_level, source->warehouse_ids.size()),
                       source->warehouse_ids);
    if (!rows) return fail_wrap("failed to query products", rows.error());
    auto read = read_products(*rows, log_);
    if (!read) return fail(read.error());
    products = std::move(*read);
  }  // the ERP connection is closed before the catalogue work
  log_.writef("✅ SubiektGtMssqlAdapter: Fetched {} products", products.size());

  // An empty result skips only the writing; the id lookup below still runs.
  if (staging && !products.empty()) {
    if (auto saved = subiekt_gt::stage_products(*db, wholesaler_id, started, products); !saved) {
      log_.writef("SubiektGtMssqlAdapter: ⚠ Failed to save products to DB: {}",
                  wrap("failed to upsert products", saved.error()).message());
    } else {
      log_.writef("SubiektGtMssqlAdapter: ✓ Saved {} products to database", products.size());
    }
  }
  // Runs even when the staging failed: products with a row from an earlier fetch still get their
  // id, the others get 0.
  if (staging) {
    auto ids = subiekt_gt::staged_product_ids(*db, wholesaler_id);
    if (!ids) {
      log_.writef("SubiektGtMssqlAdapter: ⚠ Failed to read catalogue ids: {}",
                  ids.error().message());
    } else {
      for (engine::StandardProduct& product : products) {
        const auto found = ids->find(product.wholesaler_product_id);
        product.db_product_id = found == ids->end() ? 0 : found->second;
      }
    }
  }
  return products;
}

}  // namespace kestrova::sources
