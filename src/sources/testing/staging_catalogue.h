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

// Records how rows reach `products`: a temporary trigger notes, for every
// row an INSERT offers, the connection's total_changes(). That total grows
// by one per noted row inside a statement and jumps by the statement's rows
// when it completes, so the jumps mark where one statement ended.
class StatementLog {
 public:
  explicit StatementLog(StagingCatalogue& catalogue) : catalogue_(catalogue) {
    catalogue.exec(
        "CREATE TEMP TABLE offered_rows (seq INTEGER PRIMARY KEY, product_id TEXT, total INTEGER);"
        "CREATE TEMP TRIGGER note_offered_row BEFORE INSERT ON main.products BEGIN "
        "INSERT INTO offered_rows (product_id, total) VALUES (NEW.wholesaler_product_id, "
        "total_changes()); END;");
  }

  // Rows per INSERT statement, in order.
  std::vector<std::int64_t> statement_sizes() {
    std::vector<std::int64_t> totals;
    auto read = catalogue_.db->run([&](catalogue::Conn& conn) {
      return conn.query("SELECT total FROM offered_rows ORDER BY seq",
                        [&](const catalogue::Row& row) { totals.push_back(row.int64(0)); });
    });
    if (!read) throw std::runtime_error(read.error().message());
    std::vector<std::int64_t> sizes;
    for (std::size_t i = 0; i < totals.size(); ++i) {
      if (i == 0 || totals[i] - totals[i - 1] != 1) sizes.push_back(0);
      ++sizes.back();
    }
    return sizes;
  }

 private:
  StagingCatalogue& catalogue_;
};

}  // namespace kestrova::sources::testing
