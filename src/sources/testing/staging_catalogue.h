#pragma once
// For tests: a real catalogue in a temporary folder, with the helpers the
// staging tests need to set it up and look into it.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/record_ops.h"
#include "catalogue/records.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::sources::testing {

struct StagingCatalogue : catalogue::testing::TempCatalogue {
  std::int32_t add_wholesaler(const std::string& name, const std::string& type,
                              std::optional<common::Timestamp> last_processed = std::nullopt) {
    catalogue::Wholesaler row{
        .name = name, .type = type, .config = "{}", .last_processed_at = last_processed};
    auto id = catalogue::insert(*db, row);
    if (!id) throw std::runtime_error(id.error().message());
    return *id;
  }

  std::optional<common::Timestamp> last_processed(std::int32_t wholesaler_id) {
    auto row = catalogue::get<catalogue::Wholesaler>(*db, wholesaler_id);
    if (!row) throw std::runtime_error(row.error().message());
    return row->last_processed_at;
  }

  // The wholesaler's rows in id order.
  std::vector<catalogue::Product> products(std::int32_t wholesaler_id) {
    auto rows = db->run([&](catalogue::Conn& conn) {
      return catalogue::select<catalogue::Product>(conn, "WHERE wholesaler_id = ? ORDER BY id",
                                                   wholesaler_id);
    });
    if (!rows) throw std::runtime_error(rows.error().message());
    return *rows;
  }

  void exec(const std::string& sql) {
    auto done = db->run([&](catalogue::Conn& conn) { return conn.exec(sql); });
    if (!done) throw std::runtime_error(done.error().message());
  }
};

// The statement recorder lives with the catalogue's test support.
using catalogue::testing::StatementLog;

}  // namespace kestrova::sources::testing
