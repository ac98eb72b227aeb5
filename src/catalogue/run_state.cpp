/*
 * Moves the status on an integration's row from state to state, so that the row itself acts as the
 * lock of a run. A claim is an UPDATE whose WHERE refuses "running" and "stopping", and the number
 * of changed rows tells whether it won. The quiet claim also reads the earlier status in the same
 * transaction, for release_quiet_claim to write back. The remaining writers do not look at the row
 * count.
 */
#include "catalogue/run_state.h"

#include <fmt/format.h>

namespace kestrova::catalogue {

namespace {

// Drops the row count, so an UPDATE that matched no row is a success. The claims need the count
// and read it themselves.
Status changed_or_failed(const Result<std::int64_t>& changed) {
  if (!changed) return fail(changed.error());
  return {};
}

}  // namespace

Result<bool> claim_run(Conn& conn, std::int32_t integration_id) {
  // NULL never compares, so it is named: a row without a status is free.
  auto changed = conn.execute(
      "UPDATE integrations SET status = ?, updated_at = ? "
      "WHERE id = ? AND (status IS NULL OR status NOT IN (?, ?))",
      status_text(IntegrationStatus::kRunning), common::now_local(), integration_id,
      status_text(IntegrationStatus::kRunning), status_text(IntegrationStatus::kStopping));
  if (!changed) return fail(changed.error());
  return *changed == 1;
}

Result<std::optional<QuietClaim>> claim_run_quietly(Conn& conn, std::int32_t integration_id) {
  return conn.transaction([&](Conn& t) -> Result<std::optional<QuietClaim>> {
    // The inner optional keeps two cases apart: a NULL status is a value that holds nothing, a
    // missing row is a kNotFound error. Only the first can go on to a claim.
    auto prior = t.query_value<std::optional<std::string>>(
        "SELECT status FROM integrations WHERE id = ?", integration_id);
    if (!prior && prior.error().is(ErrorKind::kNotFound)) return std::optional<QuietClaim>();
    if (!prior) return fail(prior.error());
    auto changed = t.execute(
        "UPDATE integrations SET status = ? WHERE id = ? AND (status IS NULL OR status NOT IN (?, "
        "?))",
        status_text(IntegrationStatus::kRunning), integration_id,
        status_text(IntegrationStatus::kRunning), status_text(IntegrationStatus::kStopping));
    if (!changed) return fail(changed.error());
    // The row was found above, so an unchanged row means its status was "running" or "stopping".
    if (*changed != 1) return std::optional<QuietClaim>();
    return std::optional<QuietClaim>(QuietClaim{.prior_status = std::move(*prior)});
  });
}

Status release_quiet_claim(Conn& conn, std::int32_t integration_id, const QuietClaim& claim) {
  // An absent prior_status is written as NULL again. The UPDATE has no condition on the present
  // status, so pass only a claim won for this same id.
  return changed_or_failed(conn.execute("UPDATE integrations SET status = ? WHERE id = ?",
                                        claim.prior_status, integration_id));
}

Status set_integration_status(Conn& conn, std::int32_t integration_id, IntegrationStatus status) {
  return changed_or_failed(
      conn.execute("UPDATE integrations SET status = ?, updated_at = ? WHERE id = ?",
                   status_text(status), common::now_local(), integration_id));
}

Status record_run_end(Conn& conn, std::int32_t integration_id,
                      const std::optional<common::Timestamp>& synced_at) {
  // Ends in the placeholder of updated_at, so that value is bound first, ahead of whatever each
  // statement below appends.
  constexpr std::string_view kBookkeeping =
      "UPDATE integrations SET last_run_at = CURRENT_TIMESTAMP, "
      "run_count = COALESCE(run_count, 0) + 1, updated_at = ?";
  if (synced_at) {
    return changed_or_failed(
        conn.execute(fmt::format("{}, last_successful_sync_at = ? WHERE id = ?", kBookkeeping),
                     common::now_local(), *synced_at, integration_id));
  }
  // The sync column is not named here, so the time of the last successful sync stays as it was.
  return changed_or_failed(conn.execute(fmt::format("{} WHERE id = ?", kBookkeeping),
                                        common::now_local(), integration_id));
}

Status reset_interrupted_runs(Conn& conn) {
  return changed_or_failed(conn.execute(
      "UPDATE integrations SET status = ?, updated_at = ? WHERE status IN (?, ?)",
      status_text(IntegrationStatus::kIdle), common::now_local(),
      status_text(IntegrationStatus::kRunning), status_text(IntegrationStatus::kStopping)));
}

Result<std::string> read_integration_status(Conn& conn, std::int32_t integration_id) {
  return conn.query_value<std::string>("SELECT status FROM integrations WHERE id = ?",
                                       integration_id);
}

}  // namespace kestrova::catalogue
