#pragma once
// Create and update of the rows that carry a settings object: wholesalers
// and platforms. Both take the same request body and follow the same steps;
// they differ in their messages and in the settings check of their types.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/handlers/row_handlers.h"
#include "api/http_types.h"
#include "catalogue/db.h"

namespace kestrova::api::handlers {

template <typename Row>
struct SettingsRowKind {
  RowKind<Row> row;
  // Why the settings object does not suit the type, or nullopt. Types
  // without a check pass whatever the settings.
  std::optional<std::string_view> (*check)(std::string_view type,
                                           const std::optional<nlohmann::json>& config);
};

// Whether `config` is an object whose member `name` is non-empty JSON text.
bool has_text_member(const std::optional<nlohmann::json>& config, std::string_view name);

// POST .../create: 201 with the new row.
template <typename Row>
void create_settings_row(const SettingsRowKind<Row>& kind, catalogue::Db& db,
                         const Request& request, Response& response);

// POST .../{id}/update: 200 with the row as stored afterwards. The type
// cannot change; a credential sent as the mask keeps the stored one while
// the config's address stays the same (400 otherwise).
template <typename Row>
void update_settings_row(const SettingsRowKind<Row>& kind, catalogue::Db& db,
                         const Request& request, Response& response);

}  // namespace kestrova::api::handlers
