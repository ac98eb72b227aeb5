#include "api/handlers/integrations_json.h"

#include "api/handlers/handler_support.h"
#include "api/handlers/response_fields.h"

namespace kestrova::api::handlers {

namespace {

void integration_members(common::JsonWriter& out, const catalogue::Integration& row) {
  out.key("id").number(row.id);
  out.key("name").string(row.name);
  out.key("wholesaler_id").number(row.wholesaler_id);
  out.key("platform_id").number(row.platform_id);
  out.key("price_tier_id").number(row.price_tier_id.value_or(0));
  out.key("is_enabled").boolean(row.is_enabled.value_or(false));
  out.key("status").string(row.status);
  out.key("config");
  write_config(out, row.config);
  out.key("schedule").string(row.schedule.value_or(""));
  out.key("last_run_at").string(api_time_or_empty(row.last_run_at));
  out.key("run_count").number(row.run_count.value_or(0));
  out.key("created_at").string(api_time_or_empty(row.created_at));
  out.key("updated_at").string(api_time_or_empty(row.updated_at));
}

// Platforms and wholesalers look the same inside an integration; members
// in ascending key order, times in the full form.
template <typename Row>
void write_related_settings_row(common::JsonWriter& out, const Row& row) {
  out.begin_object();
  out.key("config");
  write_config(out, row.config);
  out.key("created_at");
  write_rfc3339_or_null(out, row.created_at);
  out.key("description");
  write_text_or_null(out, row.description);
  out.key("id").number(row.id);
  out.key("name").string(row.name);
  out.key("type").string(row.type);
  out.key("updated_at");
  write_rfc3339_or_null(out, row.updated_at);
  out.end_object();
}

void write_related_price_tier(common::JsonWriter& out, const catalogue::PriceTier& row) {
  out.begin_object();
  out.key("created_at");
  write_rfc3339_or_null(out, row.created_at);
  out.key("description");
  write_text_or_null(out, row.description);
  out.key("id").number(row.id);
  out.key("name").string(row.name);
  out.key("tiers");
  write_raw_or_null(out, row.tiers);
  out.key("updated_at");
  write_rfc3339_or_null(out, row.updated_at);
  out.end_object();
}

}  // namespace

void write_integration(common::JsonWriter& out, const catalogue::Integration& row) {
  out.begin_object();
  integration_members(out, row);
  out.end_object();
}

void write_integration_with_relations(common::JsonWriter& out, const catalogue::Integration& row) {
  out.begin_object();
  integration_members(out, row);
  if (row.platform) {
    out.key("platform");
    write_related_settings_row(out, *row.platform);
  }
  if (row.wholesaler) {
    out.key("wholesaler");
    write_related_settings_row(out, *row.wholesaler);
  }
  if (row.price_tier) {
    out.key("price_tier");
    write_related_price_tier(out, *row.price_tier);
  }
  out.end_object();
}

}  // namespace kestrova::api::handlers
