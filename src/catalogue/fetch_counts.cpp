/*
 * Keeps one row per integration in integration_fetch_counts, and reads a missing row as an empty
 * optional, so that a caller can tell it from a stored 0.
 */
#include "catalogue/fetch_counts.h"

#include "common/time_text.h"

namespace kestrova::catalogue {

Result<std::optional<std::int64_t>> last_fetch_count(Conn& conn, std::int32_t integration_id) {
  auto count = conn.query_value<std::int64_t>(
      "SELECT fetched_count FROM integration_fetch_counts WHERE integration_id = ?",
      integration_id);
  // Must come before the general check below, which would turn a missing row into a failure.
  if (!count && count.error().is(ErrorKind::kNotFound)) return std::optional<std::int64_t>();
  if (!count) return fail_wrap("failed to read the last fetch count", count.error());
  return std::optional<std::int64_t>(*count);
}

Status record_fetch_count(Conn& conn, std::int32_t integration_id, std::int64_t count) {
  // The upsert relies on integration_id being unique: a second count overwrites the first instead
  // of adding a row.
  auto written = conn.execute(
      "INSERT INTO integration_fetch_counts (integration_id, fetched_count, updated_at) "
      "VALUES (?, ?, ?) ON CONFLICT (integration_id) DO UPDATE SET "
      "fetched_count = excluded.fetched_count, updated_at = excluded.updated_at",
      integration_id, count, common::now_local());
  if (!written) return fail_wrap("failed to record the fetch count", written.error());
  return {};
}

}  // namespace kestrova::catalogue
