/*
 * Supplies the table name and column list behind each RecordTable specialisation. An array per
 * record pairs column names with member pointers and column types, from which field() builds the
 * matching bind and read functions. The macro near the end ties each array to its record and table
 * name. fields() returns a span over these arrays, which live as long as the program, so callers
 * may hold on to it. Array order is the column order that column_defs() passes on.
 */
#include "catalogue/table.h"

#include <array>

namespace kestrova::catalogue {

std::string_view declared_type(ColumnType type) {
  switch (type) {
    case ColumnType::kId:
      // In SQLite this makes the column an alias of the rowid, and AUTOINCREMENT keeps the id of a
      // deleted row from being handed out again.
      return "integer PRIMARY KEY AUTOINCREMENT";
    case ColumnType::kInteger:
      return "integer";
    case ColumnType::kReal:
      return "real";
    case ColumnType::kText:
      return "text";
    case ColumnType::kNumeric:
      return "numeric";
    case ColumnType::kDatetime:
      // SQLite has no date type: a column declared datetime gets numeric affinity, and text such
      // as "2025-03-14 10:00:00+01:00" stays text because it does not read as a number.
      return "datetime";
    case ColumnType::kBlob:
      return "blob";
  }
  // Reached only by a value outside the enumerators, since each of them returns above. Leaving out
  // a default case lets the compiler warn when a new enumerator is not handled.
  return "blob";
}

namespace {

using enum ColumnType;

// The config entry is a blob column like any other, but sealed_config_field() also sets its
// sealed_config pointer, which marks the member as holding credentials. Declared with plain
// field(), it would lose that mark.
const auto kWholesalerFields = std::to_array<Field<Wholesaler>>({
    field<&Wholesaler::id, kId>("id"),
    field<&Wholesaler::name, kText>("name"),
    field<&Wholesaler::type, kText>("type"),
    sealed_config_field<&Wholesaler::config>("config"),
    field<&Wholesaler::description, kText>("description"),
    field<&Wholesaler::last_processed_at, kDatetime>("last_processed_at"),
    field<&Wholesaler::created_at, kDatetime>("created_at"),
    field<&Wholesaler::updated_at, kDatetime>("updated_at"),
});

const auto kPlatformFields = std::to_array<Field<Platform>>({
    field<&Platform::id, kId>("id"),
    field<&Platform::name, kText>("name"),
    field<&Platform::type, kText>("type"),
    sealed_config_field<&Platform::config>("config"),
    field<&Platform::description, kText>("description"),
    field<&Platform::created_at, kDatetime>("created_at"),
    field<&Platform::updated_at, kDatetime>("updated_at"),
});

// A kBlob entry compiles only for an optional string member, and its value is bound through
// as_blob() instead of directly.
const auto kPriceTierFields = std::to_array<Field<PriceTier>>({
    field<&PriceTier::id, kId>("id"),
    field<&PriceTier::name, kText>("name"),
    field<&PriceTier::description, kText>("description"),
    field<&PriceTier::tiers, kBlob>("tiers"),
    field<&PriceTier::created_at, kDatetime>("created_at"),
    field<&PriceTier::updated_at, kDatetime>("updated_at"),
});

// Apart from kBlob, the column type does not change how a member is bound or read; that follows
// the member's own C++ type. So kNumeric on is_enabled affects only the declared type.
const auto kIntegrationFields = std::to_array<Field<Integration>>({
    field<&Integration::id, kId>("id"),
    field<&Integration::name, kText>("name"),
    field<&Integration::wholesaler_id, kInteger>("wholesaler_id"),
    field<&Integration::platform_id, kInteger>("platform_id"),
    field<&Integration::price_tier_id, kInteger>("price_tier_id"),
    field<&Integration::is_enabled, kNumeric>("is_enabled"),
    field<&Integration::status, kText>("status"),
    sealed_config_field<&Integration::config>("config"),
    field<&Integration::schedule, kText>("schedule"),
    field<&Integration::last_run_at, kDatetime>("last_run_at"),
    field<&Integration::last_successful_sync_at, kDatetime>("last_successful_sync_at"),
    field<&Integration::run_count, kInteger>("run_count"),
    field<&Integration::created_at, kDatetime>("created_at"),
    field<&Integration::updated_at, kDatetime>("updated_at"),
});

const auto kProductFields = std::to_array<Field<Product>>({
    field<&Product::id, kId>("id"),
    field<&Product::wholesaler_id, kInteger>("wholesaler_id"),
    field<&Product::wholesaler_product_id, kText>("wholesaler_product_id"),
    field<&Product::sku, kText>("sku"),
    field<&Product::name, kText>("name"),
    field<&Product::description, kText>("description"),
    field<&Product::manufacturer, kText>("manufacturer"),
    field<&Product::ean, kText>("ean"),
    field<&Product::weight, kReal>("weight"),
    field<&Product::width, kReal>("width"),
    field<&Product::height, kReal>("height"),
    field<&Product::depth, kReal>("depth"),
    field<&Product::image_urls, kText>("image_urls"),
    field<&Product::price, kReal>("price"),
    field<&Product::currency, kText>("currency"),
    field<&Product::stock, kInteger>("stock"),
    field<&Product::attributes, kBlob>("attributes"),
    field<&Product::created_at, kDatetime>("created_at"),
    field<&Product::updated_at, kDatetime>("updated_at"),
});

// The price is a text column here but real in products. Text affinity keeps a bound "12.50" as it
// is, where a real column would store 12.5.
const auto kIntegrationProductFields = std::to_array<Field<IntegrationProduct>>({
    field<&IntegrationProduct::id, kId>("id"),
    field<&IntegrationProduct::integration_id, kInteger>("integration_id"),
    field<&IntegrationProduct::product_id, kInteger>("product_id"),
    field<&IntegrationProduct::platform_product_id, kText>("platform_product_id"),
    field<&IntegrationProduct::price, kText>("price"),
    field<&IntegrationProduct::currency, kText>("currency"),
    field<&IntegrationProduct::quantity, kInteger>("quantity"),
    field<&IntegrationProduct::created_at, kDatetime>("created_at"),
    field<&IntegrationProduct::updated_at, kDatetime>("updated_at"),
});

const auto kSettingFields = std::to_array<Field<Setting>>({
    field<&Setting::id, kId>("id"),
    field<&Setting::key, kText>("key"),
    field<&Setting::schema, kBlob>("schema"),
    field<&Setting::value, kBlob>("value"),
    field<&Setting::created_at, kDatetime>("created_at"),
    field<&Setting::updated_at, kDatetime>("updated_at"),
});

// The integration_logs table also takes a run_id, as add_log_line() writes it, but this list does
// not carry it, so column_defs() does not report it for this record.
const auto kIntegrationLogFields = std::to_array<Field<IntegrationLog>>({
    field<&IntegrationLog::id, kId>("id"),
    field<&IntegrationLog::integration_id, kInteger>("integration_id"),
    field<&IntegrationLog::level, kText>("level"),
    field<&IntegrationLog::message, kText>("message"),
    field<&IntegrationLog::strategy_type, kText>("strategy_type"),
    field<&IntegrationLog::metadata, kBlob>("metadata"),
    field<&IntegrationLog::error, kBlob>("error"),
    field<&IntegrationLog::duration, kInteger>("duration"),
    field<&IntegrationLog::created_at, kDatetime>("created_at"),
});

}  // namespace

// Defines the two members that table.h declares for the record. The definitions belong in this one
// source file; in the header they would be defined again in each file that includes it.
#define KESTROVA_TABLE(Record, table_name, fields_array)         \
  template <>                                                    \
  std::string_view RecordTable<Record>::name() {                 \
    return table_name;                                           \
  }                                                              \
  template <>                                                    \
  std::span<const Field<Record>> RecordTable<Record>::fields() { \
    return fields_array;                                         \
  }

// A new record needs a line here and one in table.h. An array of another record's fields does not
// compile, but the table name is a plain string that the compiler cannot check.
KESTROVA_TABLE(Wholesaler, "wholesalers", kWholesalerFields)
KESTROVA_TABLE(Platform, "platforms", kPlatformFields)
KESTROVA_TABLE(PriceTier, "price_tiers", kPriceTierFields)
KESTROVA_TABLE(Integration, "integrations", kIntegrationFields)
KESTROVA_TABLE(Product, "products", kProductFields)
KESTROVA_TABLE(IntegrationProduct, "integration_products", kIntegrationProductFields)
KESTROVA_TABLE(Setting, "settings", kSettingFields)
KESTROVA_TABLE(IntegrationLog, "integration_logs", kIntegrationLogFields)

#undef KESTROVA_TABLE

}  // namespace kestrova::catalogue
