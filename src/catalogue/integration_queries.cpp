/*
 * Picks integrations by a condition and attaches their related rows in memory instead of by SQL
 * joins. The relation load first collects the ids the integrations hold, then reads each related
 * table through rows_by_id, and last copies the matches back with find_in. The number of queries
 * therefore does not grow with the number of integrations.
 */
#include "catalogue/integration_queries.h"

#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalogue/record_ops.h"

namespace kestrova::catalogue {

namespace {

// The rows with these ids, by id; one read for all of them.
template <typename R>
Result<std::map<std::int32_t, R>> rows_by_id(Conn& conn, const std::vector<std::int32_t>& ids) {
  std::map<std::int32_t, R> out;
  // An empty list would produce "IN ()" and has no rows to find anyway.
  if (ids.empty()) return out;
  // The ids are integers, so joining them into the text cannot bring in other SQL. Repeats are
  // harmless: 3,3,7 selects row 3 once.
  auto rows = select<R>(conn, fmt::format("WHERE id IN ({})", fmt::join(ids, ",")));
  if (!rows) return fail(rows.error());
  for (auto& row : *rows) out.emplace(row.id, std::move(row));
  return out;
}

template <typename R>
std::optional<R> find_in(const std::map<std::int32_t, R>& rows, std::int32_t id) {
  auto found = rows.find(id);
  if (found == rows.end()) return std::nullopt;
  // Hands out a copy, because several integrations may refer to the same row and the map must keep
  // it for the next one.
  return found->second;
}

}  // namespace

Result<std::vector<Integration>> enabled_integrations(Conn& conn) {
  return select<Integration>(conn, "WHERE is_enabled = 1 ORDER BY id");
}

Result<std::vector<Integration>> integrations_with_relations(Conn& conn) {
  auto integrations = select<Integration>(conn, "ORDER BY created_at DESC");
  if (!integrations) return fail(integrations.error());
  std::vector<std::int32_t> platform_ids, wholesaler_ids, tier_ids;
  for (const auto& row : *integrations) {
    platform_ids.push_back(row.platform_id);
    wholesaler_ids.push_back(row.wholesaler_id);
    // An integration without a tier adds no id; if none has one, rows_by_id returns before
    // reading.
    if (row.price_tier_id) tier_ids.push_back(*row.price_tier_id);
  }
  auto platforms = rows_by_id<Platform>(conn, platform_ids);
  if (!platforms) return fail(platforms.error());
  auto wholesalers = rows_by_id<Wholesaler>(conn, wholesaler_ids);
  if (!wholesalers) return fail(wholesalers.error());
  auto tiers = rows_by_id<PriceTier>(conn, tier_ids);
  if (!tiers) return fail(tiers.error());
  for (auto& row : *integrations) {
    // An id whose row is gone leaves the relation empty and does not fail the list.
    row.platform = find_in(*platforms, row.platform_id);
    row.wholesaler = find_in(*wholesalers, row.wholesaler_id);
    if (row.price_tier_id) row.price_tier = find_in(*tiers, *row.price_tier_id);
  }
  return integrations;
}

Result<bool> wholesaler_in_use(Conn& conn, std::int32_t wholesaler_id) {
  // EXISTS yields a single 0 or 1 even when nothing matches, so an unused wholesaler is an
  // ordinary false.
  auto found = conn.query_value<std::int64_t>(
      "SELECT EXISTS (SELECT 1 FROM integrations WHERE wholesaler_id = ?)", wholesaler_id);
  if (!found) return fail(found.error());
  return *found != 0;
}

Status forget_last_syncs(Conn& conn, std::int64_t wholesaler_id) {
  auto reset = conn.execute(
      "UPDATE integrations SET last_successful_sync_at = NULL, updated_at = ? "
      "WHERE wholesaler_id = ?",
      common::now_local(), wholesaler_id);
  if (!reset) return fail(reset.error());
  return {};
}

}  // namespace kestrova::catalogue
