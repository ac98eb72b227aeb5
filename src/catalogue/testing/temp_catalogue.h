#pragma once
// For tests: a catalogue with all its tables in a fresh temporary folder,
// and a process log that keeps its lines; and a recorder of how rows reach
// the products table.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "catalogue/db.h"
#include "catalogue/schema.h"
#include "support/temp_dir.h"

namespace kestrova::catalogue::testing {

struct TempCatalogue {
  explicit TempCatalogue(common::Sealer* sealer = nullptr) {
    auto opened = Db::open((dir / "k.db").string(), log, sealer);
    if (!opened) throw std::runtime_error(opened.error().message());
    db = std::move(*opened);
    if (auto schema = ensure_schema(*db); !schema)
      throw std::runtime_error(schema.error().message());
  }

  kestrova::testing::TempDir dir;
  std::shared_ptr<common::MemorySink> sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log{{sink}};
  std::unique_ptr<Db> db;
};

// Records how rows reach `products`: a temporary trigger notes, for every
// row an INSERT offers, the connection's total_changes(). That total grows
// by one per noted row inside a statement and jumps by the statement's rows
// when it completes, so the jumps mark where one statement ended.
class StatementLog {
 public:
  explicit StatementLog(TempCatalogue& catalogue) : catalogue_(catalogue) {
    auto created = catalogue.db->run([](Conn& conn) {
      return conn.exec(
          "CREATE TEMP TABLE offered_rows (seq INTEGER PRIMARY KEY, product_id TEXT, total "
          "INTEGER);"
          "CREATE TEMP TRIGGER note_offered_row BEFORE INSERT ON main.products BEGIN "
          "INSERT INTO offered_rows (product_id, total) VALUES (NEW.wholesaler_product_id, "
          "total_changes()); END;");
    });
    if (!created) throw std::runtime_error(created.error().message());
  }

  // Rows per INSERT statement, in order.
  std::vector<std::int64_t> statement_sizes() {
    std::vector<std::int64_t> totals;
    auto read = catalogue_.db->run([&](Conn& conn) {
      return conn.query("SELECT total FROM offered_rows ORDER BY seq",
                        [&](const Row& row) { totals.push_back(row.int64(0)); });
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
  TempCatalogue& catalogue_;
};

}  // namespace kestrova::catalogue::testing
