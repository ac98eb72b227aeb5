#include "catalogue/wholesaler_stamp.h"

namespace kestrova::catalogue {

Status write_last_processed(Db& db, std::int32_t wholesaler_id, const common::Timestamp& at) {
  return db.run([&](Conn& conn) -> Status {
    auto changed = conn.execute("UPDATE wholesalers SET last_processed_at = ? WHERE id = ?", at,
                                wholesaler_id);
    if (!changed) return fail(changed.error());
    return {};
  });
}

Result<std::optional<common::Timestamp>> read_last_processed(Db& db, std::int32_t wholesaler_id) {
  return db.run([&](Conn& conn) {
    return conn.query_row(
        "SELECT last_processed_at FROM wholesalers WHERE id = ?",
        [](const Row& row) { return row.timestamp(0); }, wholesaler_id);
  });
}

}  // namespace kestrova::catalogue
