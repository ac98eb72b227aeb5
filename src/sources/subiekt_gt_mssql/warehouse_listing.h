#pragma once
// The active warehouses of a Subiekt GT database, for choosing the ones
// whose stock a wholesaler counts. The connection settings come from the
// caller (nothing is stored yet) and are not checked here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process_log.h"
#include "sources/subiekt_gt_mssql/connection_text.h"
#include "sources/subiekt_gt_mssql/odbc_session.h"

namespace kestrova::sources::subiekt_gt {

struct Warehouse {
  std::int64_t id = 0;
  std::string name;

  friend bool operator==(const Warehouse&, const Warehouse&) = default;
};

struct WarehouseListingRequest {
  std::string server{};
  int port = 0;  // 0 means 1433
  std::string database{};
  std::string auth_type{};  // "windows", or anything else for a SQL Server login
  std::string username{};
  std::string password{};
};

// A listing answers a person waiting on the console: its query gets far
// less time than a product fetch.
inline constexpr OdbcLimits kListingLimits{.login = std::chrono::seconds(15),
                                           .query = std::chrono::seconds(30)};

// The warehouses whose status is 1, ordered by name, read on an open
// session; rows that cannot be read are logged and left out.
Result<std::vector<Warehouse>> list_warehouses(OdbcSession& session, common::ProcessLog& log);

// The same on a connection of its own, opened and closed by the call; empty
// when there are none.
Result<std::vector<Warehouse>> get_warehouses(const WarehouseListingRequest& request,
                                              common::ProcessLog& log,
                                              const OdbcLimits& limits = kListingLimits,
                                              std::string_view driver = kFreeTdsDriver);

}  // namespace kestrova::sources::subiekt_gt
