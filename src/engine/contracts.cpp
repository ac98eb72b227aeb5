#include "engine/contracts.h"

#include <fmt/format.h>

namespace kestrova::engine {

Result<SyncPlan> PlatformAdapter::plan_sync(const IntegrationSyncData& /*data*/,
                                            catalogue::Db& /*catalogue_db*/,
                                            const StopTest& /*should_stop*/) {
  return fail(fmt::format("preview not available for {}", type()));
}

}  // namespace kestrova::engine
