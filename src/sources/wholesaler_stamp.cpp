#include "sources/wholesaler_stamp.h"

namespace kestrova::sources {

Status write_last_processed(catalogue::Db& db, std::int32_t wholesaler_id,
                            const common::Timestamp& at) {
  return db.run([&](catalogue::Conn& conn) -> Status {
    auto changed = conn.execute("UPDATE wholesalers SET last_processed_at = ? WHERE id = ?", at,
                                wholesaler_id);
    if (!changed) return fail(changed.error());
    return {};
  });
}

}  // namespace kestrova::sources
