#pragma once
// Which ended runs are worth an alert. A run that failed, was stopped or was
// blocked always is; a run that succeeded is only when the integration's
// previous ended run did not (it has recovered). Previews never are. The
// previous run is read from `runs`, so the rule holds across restarts.

#include <optional>

#include "alerts/alert_message.h"
#include "catalogue/db.h"
#include "catalogue/run_records.h"
#include "common/error.h"

namespace kestrova::alerts {

// The alert for an ended run whose integration's previous ended run had the
// outcome `previous` (nullopt: none before it), or nullopt for none.
std::optional<AlertEvent> alert_event(const catalogue::Run& run,
                                      std::optional<catalogue::RunOutcome> previous);

// The outcome of the integration's last ended run before `run` that was not
// a preview; nullopt when there is none.
Result<std::optional<catalogue::RunOutcome>> previous_outcome(catalogue::Conn& conn,
                                                              const catalogue::Run& run);

}  // namespace kestrova::alerts
