#pragma once
// Everything one SyncProducts call shares between its phases. It lives on
// the stack of the call; nothing of it outlives the run.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/db.h"
#include "catalogue/records.h"
#include "common/process_log.h"
#include "engine/contracts.h"
#include "engine/run_changes.h"
#include "shops/idosell/admin_api.h"
#include "shops/idosell/mapping_index.h"
#include "shops/idosell/run_report.h"
#include "shops/idosell/settings.h"

namespace kestrova::shops::idosell {

struct SyncRun {
  const AdminApi& api;
  common::ProcessLog& log;
  catalogue::Db& catalogue_db;
  std::int32_t integration_id;
  const SyncSettings& settings;
  const std::vector<catalogue::IntegrationProduct>& mappings;
  const MappingIndex& index;
  const engine::StopTest& should_stop;
  engine::SyncResult& result;
  // The run's change report; null when the run keeps none.
  engine::RunChangeSink* changes = nullptr;

  bool stop_requested() const { return should_stop && should_stop(); }

  // The product's mapping row of this integration, or nullptr.
  const catalogue::IntegrationProduct* mapping_of(const engine::StandardProduct& product) const {
    return index.find(integration_id, product.db_product_id);
  }

  void add_failure(const std::string& wholesaler_product_id, std::string message) {
    ++result.failed;
    result.errors.push_back(
        {.wholesaler_product_id = wholesaler_product_id, .message = std::move(message)});
  }

  // add_failure of a product, also reported to the change report.
  void add_failure(const engine::StandardProduct& product, std::string message,
                   const catalogue::IntegrationProduct* row = nullptr) {
    report(failed_change(product, row, message));
    add_failure(product.wholesaler_product_id, std::move(message));
  }

  void report(catalogue::RunChange change) const {
    if (changes != nullptr) changes->add(std::move(change));
  }
};

}  // namespace kestrova::shops::idosell
