/*
 * Converts between the run state and its stored text. Parsing compares with what status_text
 * returns, so each spelling is written once for both directions.
 */
#include "catalogue/integration_status.h"

#include <array>

namespace kestrova::catalogue {

std::string_view status_text(IntegrationStatus status) {
  switch (status) {
    case IntegrationStatus::kIdle:
      return "idle";
    case IntegrationStatus::kRunning:
      return "running";
    case IntegrationStatus::kStopping:
      return "stopping";
  }
  // Reached only by a value outside the named states.
  return "idle";
}

std::optional<IntegrationStatus> parse_status(std::string_view text) {
  // A state left out of this list would be written but never parsed back.
  constexpr std::array kAll = {IntegrationStatus::kIdle, IntegrationStatus::kRunning,
                               IntegrationStatus::kStopping};
  for (IntegrationStatus status : kAll) {
    if (status_text(status) == text) return status;
  }
  return std::nullopt;
}

}  // namespace kestrova::catalogue
