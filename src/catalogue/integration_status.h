#pragma once
// The run state of an integration as the catalogue stores it in
// integrations.status.

#include <optional>
#include <string_view>

namespace kestrova::catalogue {

enum class IntegrationStatus {
  kIdle,     // no run in progress
  kRunning,  // a run is in progress
  kStopping  // never written; rows from older versions may hold it, and it counts as a run
};

// The stored text: "idle", "running", "stopping".
std::string_view status_text(IntegrationStatus status);

// The status a stored text names; none for any other text (NULL, "", another
// letter case).
std::optional<IntegrationStatus> parse_status(std::string_view text);

}  // namespace kestrova::catalogue
