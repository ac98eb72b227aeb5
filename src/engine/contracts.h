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

namespace kestrova::engine {

class Logger;

// Answers true once a stop was requested for the run it belongs to.
using StopTest = std::function<bool()>;

// The one argument of FetchProducts: the wholesaler's settings object plus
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
  std::string WholesalerProductID;
  std::string Message;
};

struct ProductSyncInfo {
  std::string WholesalerProductID;
  std::string PlatformProductID;
  double Price = 0;
  std::int64_t Stock = 0;
  std::string EAN;
  double Width = 0;
  double Height = 0;
  double Depth = 0;
};

struct SyncResult {
  bool Success = false;  // set by the shop; the engine does not read it
  int Created = 0;
  int Updated = 0;
  int Mapped = 0;
  int Failed = 0;
  std::vector<SyncError> Errors;  // in the order they happened
  std::vector<ProductSyncInfo> Products;
};

// One hit of a shop search by EAN (JSON names of the shop's answer).
struct SearchResult {
  std::string ProductID;                   // productId
  std::vector<nlohmann::json> Quantities;  // quantities
  std::vector<nlohmann::json> Prices;      // productPrices
};

struct UpdateAttributesProduct {
  std::int64_t ProductID = 0;  // the shop's product id
  std::string EAN;
  double Width = 0;
  double Height = 0;
  double Depth = 0;
  double Weight = 0;
  std::string Manufacturer;
  std::vector<std::string> ImageURLs;
};

// Everything a shop sync needs, passed by value.
struct IntegrationSyncData {
  catalogue::Integration Integration;
  std::optional<catalogue::PriceTier> PriceTier;
  catalogue::Wholesaler Wholesaler;
  catalogue::Platform Platform;                   // its config holds the shop settings
  std::vector<StandardProduct> StandardProducts;  // prices already tiered
  // This job's mapping rows whose price is set and not empty.
  std::vector<catalogue::IntegrationProduct> IntegrationProducts;
  Logger* logger = nullptr;  // the integration log writer, if any
};

class WholesalerAdapter {
 public:
  virtual ~WholesalerAdapter() = default;
  // Reads the source and returns its current products.
  virtual Result<std::vector<StandardProduct>> FetchProducts(const FetchSettings& settings) = 0;
  virtual std::string GetType() const = 0;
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
  virtual Result<std::vector<StandardProduct>> ForceFetch(const Request& request) = 0;
};

class PlatformAdapter {
 public:
  virtual ~PlatformAdapter() = default;
  // Creates and updates the products on the shop, testing should_stop between
  // batches; nullopt means nothing was processed.
  virtual Result<std::optional<SyncResult>> SyncProducts(IntegrationSyncData data,
                                                         catalogue::Db& catalogue_db,
                                                         const StopTest& should_stop) = 0;
  virtual Result<std::map<std::string, std::vector<SearchResult>>> SearchProductsByEan(
      const nlohmann::json& settings, const std::vector<std::string>& eans) = 0;
  virtual Status UpdateProductsAttributes(const nlohmann::json& settings,
                                          const std::vector<UpdateAttributesProduct>& products) = 0;
  virtual std::string GetType() const = 0;
};

}  // namespace kestrova::engine
