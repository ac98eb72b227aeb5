#include "catalogue/dashboard_figures.h"

#include <chrono>

namespace kestrova::catalogue {

Result<std::int64_t> count_errors_since(Conn& conn, common::SysNanos cutoff) {
  using namespace std::chrono_literals;
  // Stored times carry the offset they were written with, so the text
  // comparison only narrows the index range (with room for any offset) and
  // each time is compared as an instant.
  const std::string lower_bound =
      common::format_catalogue_time(common::Timestamp{.instant = cutoff - 15h});
  std::int64_t count = 0;
  auto read = conn.query(
      "SELECT created_at FROM integration_logs WHERE level = 'error' AND created_at > ?",
      [&](const Row& row) {
        if (auto created = row.timestamp(0); created && created->instant > cutoff) ++count;
      },
      lower_bound);
  if (!read) return fail(read.error());
  return count;
}

Status for_each_live_mapping(Conn& conn,
                             const std::function<void(const std::optional<std::string>& price,
                                                      std::optional<std::int64_t> quantity)>& fn) {
  // A plain scan of the mappings: the integration index would visit them in
  // index order and read each row from a different place.
  return conn.query(
      "SELECT price, quantity FROM integration_products "
      "WHERE +integration_id IN (SELECT id FROM integrations)",
      [&](const Row& row) { fn(row.opt_text(0), row.opt_int64(1)); });
}

}  // namespace kestrova::catalogue
