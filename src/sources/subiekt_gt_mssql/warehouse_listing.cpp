/*
 * Lists warehouses by running one fixed query and turning its rows into values. get_warehouses
 * builds the connection text, opens a session, pings it and hands it to list_warehouses, which
 * also works on a session the caller already has. A failure to connect, query or fetch ends the
 * listing with an error that names the stage, while a row with an unusable value costs only that
 * row.
 */
#include "sources/subiekt_gt_mssql/warehouse_listing.h"

#include "sources/subiekt_gt_mssql/source_settings.h"

namespace kestrova::sources::subiekt_gt {
namespace {

constexpr std::string_view kWarehouseQuery =
    "SELECT mag_Id AS id, mag_Nazwa AS name FROM sl_Magazyn WHERE mag_Status = 1 "
    "ORDER BY mag_Nazwa";
constexpr std::size_t kMaxNameBytes = 64 * 1024;

// Columns are read by position, so 0 and 1 must follow the order of the SELECT list. Each value is
// tested twice: the outer result tells a failed read, the inner one a NULL.
Result<Warehouse> read_warehouse(OdbcRows& rows) {
  auto id = rows.integer(0);
  if (!id) return fail_wrap("column \"id\"", id.error());
  if (!*id) return fail("column \"id\": NULL is not allowed");
  auto name = rows.text(1, kMaxNameBytes);
  if (!name) return fail_wrap("column \"name\"", name.error());
  if (!*name) return fail("column \"name\": NULL is not allowed");
  return Warehouse{.id = **id, .name = std::move(**name)};
}

}  // namespace

Result<std::vector<Warehouse>> list_warehouses(OdbcSession& session, common::ProcessLog& log) {
  auto rows = session.query(kWarehouseQuery);
  if (!rows) return fail_wrap("failed to query warehouses", rows.error());
  std::vector<Warehouse> warehouses;
  for (;;) {
    // A failed fetch drops the rows already read, so a partial list is never returned as a
    // complete one.
    auto more = rows->next();
    if (!more) return fail_wrap("error iterating warehouse rows", more.error());
    if (!*more) return warehouses;
    auto warehouse = read_warehouse(*rows);
    if (!warehouse) {
      log.writef("Error scanning warehouse row: {}", warehouse.error().message());
      continue;
    }
    warehouses.push_back(std::move(*warehouse));
  }
}

Result<std::vector<Warehouse>> get_warehouses(const WarehouseListingRequest& request,
                                              common::ProcessLog& log, const OdbcLimits& limits,
                                              std::string_view driver) {
  ConnectionTarget target{.server = request.server,
                          .port = request.port == 0 ? kDefaultPort : request.port,
                          .database = request.database,
                          .windows_authentication = request.auth_type == "windows"};
  // The comparison is exact, so "Windows" counts as a SQL Server login. With "windows", any user
  // name and password in the request are left out of the target.
  if (!target.windows_authentication) {
    target.username = request.username;
    target.password = request.password;
  }
  auto text = connection_text(target, driver);
  if (!text) return fail_wrap("failed to create MSSQL connection", text.error());

  // Logs the target after the default is applied, so port 0 shows as 1433; the credentials are not
  // written.
  log.writef("🔌 GetWarehouses: Connecting to {}:{}/{}", target.server, target.port,
             target.database);
  auto session = OdbcSession::open(std::move(*text), limits);
  if (!session) return fail_wrap("failed to create MSSQL connection", session.error());
  // A refused login, or a server that never answers, shows up at this ping rather than at open, as
  // the tests' expected messages show.
  if (auto pinged = session->ping(); !pinged) {
    return fail_wrap("failed to ping MSSQL database", pinged.error());
  }
  log.write("✅ GetWarehouses: Connected successfully");

  auto warehouses = list_warehouses(*session, log);
  // Passed on without a prefix, because list_warehouses has already named the stage.
  if (!warehouses) return fail(warehouses.error());
  log.writef("✅ GetWarehouses: Found {} warehouses", warehouses->size());
  return warehouses;
}

}  // namespace kestrova::sources::subiekt_gt
