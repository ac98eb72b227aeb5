#pragma once
// Wholesaler source "subiekt_gt_mssql": the product list of a Subiekt GT
// ERP, read from its SQL Server database. Every fetch reads everything:
// products not marked deleted, one price level, the stock summed over the
// chosen warehouses, a barcode and the VAT rate; it stages them in the
// catalogue's products table and returns them in ERP id order with their
// catalogue ids.
//
// Thread safety: one instance serves every fetch at once. The values of one
// fetch (settings, catalogue, wholesaler id, start time, the ERP connection)
// live in that call alone.

#include <string>
#include <vector>

#include "common/process_log.h"
#include "engine/connection_checks.h"
#include "engine/contracts.h"
#include "sources/subiekt_gt_mssql/connection_text.h"
#include "sources/subiekt_gt_mssql/odbc_session.h"

namespace kestrova::sources {

class SubiektGtMssqlAdapter final : public engine::WholesalerAdapter {
 public:
  static constexpr std::string_view kType = "subiekt_gt_mssql";

  // The log must outlive the adapter. `driver` names the ODBC driver (a
  // registered name or the library's path).
  explicit SubiektGtMssqlAdapter(common::ProcessLog& log, subiekt_gt::OdbcLimits limits = {},
                                 std::string driver = std::string(subiekt_gt::kFreeTdsDriver));

  Result<std::vector<engine::StandardProduct>> fetch_products(
      const engine::FetchSettings& settings) override;

  std::string type() const override { return std::string(kType); }

  // A login and a read of the warehouse list, within the listing's limits:
  // someone is waiting on the answer.
  engine::CheckOutcome check_connection(const nlohmann::json& config) const;

 private:
  common::ProcessLog& log_;
  const subiekt_gt::OdbcLimits limits_;
  const std::string driver_;
};

}  // namespace kestrova::sources
