#include "sources/subiekt_gt_mssql/connection_check.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sources/subiekt_gt_mssql/source_settings.h"
#include "sources/subiekt_gt_mssql/warehouse_listing.h"

namespace kestrova::sources::subiekt_gt {
namespace {

engine::CheckOutcome not_connected(const Error& error) {
  if (error.is(ErrorKind::kRefused)) {
    return {.ok = false,
            .code = "refused",
            .message =
                fmt::format("The database refused the login ({}): check the user name and password",
                            error.message())};
  }
  return {.ok = false,
          .code = "unreachable",
          .message = fmt::format(
              "The database could not be reached ({}): check the server address, the port and "
              "that SQL Server accepts TCP connections",
              error.message())};
}

}  // namespace

engine::CheckOutcome check_connection(const nlohmann::json& config, common::ProcessLog& log,
                                      const OdbcLimits& limits, std::string_view driver) {
  auto settings = read_source_settings(config);
  if (!settings) {
    return {.ok = false,
            .code = "missing_settings",
            .message = fmt::format("Complete the settings first: {}", settings.error().message())};
  }
  auto text = connection_text(settings->target, driver);
  if (!text) {
    return {.ok = false, .code = "missing_settings", .message = text.error().message()};
  }
  auto session = OdbcSession::open(std::move(*text), limits);
  if (!session) return not_connected(session.error());
  if (auto pinged = session->ping(); !pinged) return not_connected(pinged.error());

  auto active = list_warehouses(*session, log);
  if (!active) {
    return {.ok = false,
            .code = "unexpected_answer",
            .message = fmt::format(
                "The login works, but the warehouses could not be read ({}): check that the "
                "database is a Subiekt GT company database",
                active.error().message())};
  }
  std::vector<std::int32_t> inactive;
  for (const std::int32_t id : settings->warehouse_ids) {
    const bool found = std::ranges::any_of(
        *active, [id](const Warehouse& warehouse) { return warehouse.id == id; });
    if (!found) inactive.push_back(id);
  }
  if (!inactive.empty()) {
    return {.ok = false,
            .code = "unexpected_answer",
            .message = fmt::format(
                "The login works, but warehouses {} are not active in this database: choose the "
                "warehouses again",
                fmt::join(inactive, ", "))};
  }
  return {.ok = true,
          .code = "ok",
          .message =
              fmt::format("The database accepted the login; {} active warehouses", active->size())};
}

}  // namespace kestrova::sources::subiekt_gt
