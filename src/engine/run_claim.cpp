#include "engine/run_claim.h"

#include "common/time_text.h"

namespace kestrova::engine {

Result<bool> claim_run(catalogue::Db& db, std::int32_t integration_id) {
  auto changed = db.run([&](catalogue::Conn& conn) {
    return conn.execute(
        "UPDATE integrations SET status = 'running', updated_at = ? "
        "WHERE id = ? AND (status IS NULL OR status NOT IN ('running', 'stopping'))",
        common::now_local(), integration_id);
  });
  if (!changed) return fail(changed.error());
  return *changed == 1;
}

}  // namespace kestrova::engine
