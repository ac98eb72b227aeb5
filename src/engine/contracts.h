#pragma once
// What the engine knows of supplier sources and shops. One adapter instance
// per type serves every run and fetch of the process at once, so everything
// that belongs to one call travels in its arguments, never in the adapter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "common/error.h"
#include "engine/standard_product.h"
#include "engine/sync_plan.h"

namespace kestrova::engine {

class IntegrationLog;
class RunChangeSink;

// Answers true once a stop was requested for the run it belongs to.
using StopTest = std::function<bool()>;

// The one argument of fetch_products: the wholesaler's settings object plus
// the run entries. Settings members named like a run entry are dropped when
// the run entries are added.
struct FetchSettings {
  nlohmann::json config = nlohmann::json::object();  // the wholesaler's `config` object
  catalogue::Db* catalogue_db = nullptr;
  std::optional<std::int32_t> wholesaler_id;
  StopTest is_stopped;

  bool stop_requested() const { return is_stopped && is_stopped(); }
};

struct SyncError {
  std::string wholesaler_product_id;
  std::string message;
};

struct ProductSyncInfo {
  std::string wholesaler_product_id;
  std::string platform_product_id;
  double price = 0;
  std::int64_t stock = 0;
  std::string ean;
  double width = 0;
  double height = 0;
  double depth = 0;
};

struct SyncResult {
  bool success = false;  // set by the shop; the engine does not read it
  int created = 0;
  int updated = 0;
  int mapped = 0;
  int failed = 0;
  std::int64_t requests = 0;      // HTTP requests sent to the shop, reads and writes
  std::vector<SyncError> errors;  // in the order they happened
  std::vector<ProductSyncInfo> products;
};

// One hit of a shop search by EAN (JSON names of the shop's answer).
struct SearchResult {
  std::string product_id;                  // productId
  std::vector<nlohmann::json> quantities;  // quantities
  std::vector<nlohmann::json> prices;      // productPrices
};

struct UpdateAttributesProduct {
  std::int64_t product_id = 0;  // the shop's product id
  std::string ean;
  double width = 0;
  double height = 0;
  double depth = 0;
  double weight = 0;
  std::string manufacturer;
  std::vector<std::string> image_urls;
};

// Everything a shop sync needs, passed by value.
struct IntegrationSyncData {
  catalogue::Integration integration;
  std::optional<catalogue::PriceTier> price_tier;
  catalogue::Wholesaler wholesaler;
  catalogue::Platform platform;                    // its config holds the shop settings
  std::vector<StandardProduct> standard_products;  // prices already tiered
  // This job's mapping rows whose price is set and not empty.
  std::vector<catalogue::IntegrationProduct> integration_products;
  IntegrationLog* integration_log = nullptr;  // the integration log writer, if any
  // Where the shop reports each product it created, changed, zeroed or
  // failed on (run_changes.h); null when the run keeps no report.
  RunChangeSink* run_changes = nullptr;
  // The run was confirmed past the shrink guard: the zeroing limit does not
  // hold it back either (sync_safety.h).
  bool shrink_confirmed = false;
};

class WholesalerAdapter {
 public:
  virtual ~WholesalerAdapter() = default;
  // Reads the source and returns its current products.
  virtual Result<std::vector<StandardProduct>> fetch_products(const FetchSettings& settings) = 0;
  virtual std::string type() const = 0;
};

// A source that can read its whole catalogue into the catalogue on request,
// outside any integration run.
class ForcedFetchSource {
 public:
  struct Request {
    std::string token;
    catalogue::Db* catalogue_db = nullptr;
    std::int32_t wholesaler_id = 0;
    StopTest is_stopped;
  };
  virtual ~ForcedFetchSource() = default;
  // A full fetch; the products are staged as they are read.
  virtual Result<std::vector<StandardProduct>> forced_fetch(const Request& request) = 0;
};

class PlatformAdapter {
 public:
  virtual ~PlatformAdapter() = default;
  // Creates and updates the products on the shop, testing should_stop between
  // batches; nullopt means nothing was processed.
  virtual Result<std::optional<SyncResult>> sync_products(IntegrationSyncData data,
                                                          catalogue::Db& catalogue_db,
                                                          const StopTest& should_stop) = 0;
  virtual Result<std::map<std::string, std::vector<SearchResult>>> search_products_by_ean(
      const nlohmann::json& settings, const std::vector<std::string>& eans) = 0;
  virtual Status update_products_attributes(
      const nlohmann::json& settings, const std::vector<UpdateAttributesProduct>& products) = 0;
  // What sync_products would do with the same data, worked out with the
  // shop's read requests only: no write reaches the shop or the catalogue.
  // Shops that cannot tell fail with "preview not available for <type>".
  virtual Result<SyncPlan> plan_sync(const IntegrationSyncData& data, catalogue::Db& catalogue_db,
                                     const StopTest& should_stop);
  virtual std::string type() const = 0;
};

}  // namespace kestrova::engine
