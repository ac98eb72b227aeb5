/*
 * Decides whether an ended run raises an alert, and which one. previous_outcome fetches the
 * earlier outcome that alert_event takes as its second argument, which matters only when the run
 * succeeded. Both pass over previews, so a preview neither raises an alert nor counts as the run
 * before.
 */
#include "alerts/alert_rule.h"

namespace kestrova::alerts {

std::optional<AlertEvent> alert_event(const catalogue::Run& run,
                                      std::optional<catalogue::RunOutcome> previous) {
  using catalogue::RunOutcome;
  if (run.trigger == catalogue::RunTrigger::kPreview) return std::nullopt;
  switch (run.outcome) {
    case RunOutcome::kFailed:
      return AlertEvent::kRunFailed;
    case RunOutcome::kStopped:
      return AlertEvent::kRunStopped;
    case RunOutcome::kBlocked:
      return AlertEvent::kRunBlocked;
    case RunOutcome::kSucceeded:
      // kFailed followed by kSucceeded is a recovery; a second success in a row, or a success with
      // no run before it, stays silent.
      if (previous && *previous != RunOutcome::kSucceeded) return AlertEvent::kRunRecovered;
      return std::nullopt;
    case RunOutcome::kRunning:
      break;
  }
  return std::nullopt;
}

Result<std::optional<catalogue::RunOutcome>> previous_outcome(catalogue::Conn& conn,
                                                              const catalogue::Run& run) {
  // The highest id below this run's is taken as the latest one before it. Rows still marked
  // running are skipped because they have no final outcome to compare with.
  auto text = conn.query_value<std::string>(
      "SELECT outcome FROM runs WHERE integration_id = ? AND id < ? AND trigger <> ? "
      "AND outcome <> ? ORDER BY id DESC LIMIT 1",
      run.integration_id, run.id, catalogue::trigger_text(catalogue::RunTrigger::kPreview),
      catalogue::outcome_text(catalogue::RunOutcome::kRunning));
  // A missing row is the normal case of a first run, so it must not surface as an error.
  if (!text && text.error().is(ErrorKind::kNotFound)) return std::nullopt;
  if (!text) return fail_wrap("failed to read the previous run", text.error());
  return catalogue::parse_outcome(*text);
}

}  // namespace kestrova::alerts
