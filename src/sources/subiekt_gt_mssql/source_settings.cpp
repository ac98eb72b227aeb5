/*
 * Turns a wholesaler's JSON config into typed connection and query settings, or into the first
 * error met. Small lookup helpers answer null or nullopt for a member that is absent or of the
 * wrong kind, and the reader then picks a default or an error for that member. Fields are filled
 * in as the checks pass, and a failure returns the error alone, not the half-filled settings.
 */
#include "sources/subiekt_gt_mssql/source_settings.h"

#include <cmath>
#include <optional>
#include <string>

#include "engine/platform_settings.h"

namespace kestrova::sources::subiekt_gt {
namespace {

constexpr double kLargestInt32 = 2147483647.0;
constexpr double kSmallestInt32 = -2147483648.0;

// The pointer aims into `config`, so it is good only while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& config, const char* key) {
  if (!config.is_object()) return nullptr;
  const auto found = config.find(key);
  return found == config.end() ? nullptr : &*found;
}

// A JSON number cut toward zero, when it fits 32 bits.
std::optional<std::int32_t> whole_number(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double cut = std::trunc(value->get<double>());
  // Written as a negated range test so that NaN, which fails both comparisons, is turned away
  // before the cast. 2147483647.9 still passes, as it was cut first.
  if (!(cut >= kSmallestInt32 && cut <= kLargestInt32)) return std::nullopt;
  return static_cast<std::int32_t>(cut);
}

std::optional<std::string> text_member(const nlohmann::json& config, const char* key) {
  const nlohmann::json* value = member(config, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

Result<SourceSettings> read_source_settings(const nlohmann::json& config) {
  SourceSettings settings;
  auto server = engine::required_setting_text(config, "server");
  if (!server) return fail(server.error());
  settings.target.server = std::move(*server);
  auto database = engine::required_setting_text(config, "database");
  if (!database) return fail(database.error());
  settings.target.database = std::move(*database);

  const std::string auth_type = text_member(config, "authType").value_or("sql_server");
  // Any text but the two known kinds, such as "azure", leaves this false and skips the username
  // check too.
  settings.target.windows_authentication = auth_type == "windows";
  if (auth_type == "sql_server") {
    std::optional<std::string> username = text_member(config, "username");
    if (!username || username->empty()) {
      return fail("missing or invalid 'username' for SQL Server authentication");
    }
    settings.target.username = std::move(*username);
    settings.target.password = text_member(config, "password").value_or("");
  }

  settings.target.port = whole_number(member(config, "port")).value_or(kDefaultPort);
  settings.price_level = whole_number(member(config, "priceLevel")).value_or(1);

  const nlohmann::json* warehouses = member(config, "warehouseIds");
  if (warehouses == nullptr || !warehouses->is_array() || warehouses->empty()) {
    return fail("missing or invalid 'warehouseIds' in config");
  }
  for (const nlohmann::json& id : *warehouses) {
    // An unusable id keeps its slot: [4, "x"] gives {4, 0}.
    settings.warehouse_ids.push_back(whole_number(&id).value_or(0));
  }
  return settings;
}

}  // namespace kestrova::sources::subiekt_gt
