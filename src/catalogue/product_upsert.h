#pragma once
// Staging rows in the products table: insert, or update the row already
// there for the same (wholesaler_id, wholesaler_product_id). The sources
// name the columns they write and the ones a new row replaces on an existing
// one; the statements are built here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "catalogue/db.h"
#include "common/error.h"

namespace kestrova::catalogue {

// Rows written by one INSERT statement at most.
inline constexpr std::size_t kRowsPerStatement = 100;

struct ProductUpsert {
  // Inserted columns, in the order a row binds them; wholesaler_id and
  // wholesaler_product_id among them.
  std::vector<std::string_view> columns;
  // Columns taken from the new row when the pair already has a row; every
  // other column of that row is kept. Not empty; each one inserted, and
  // neither of the pair's columns.
  std::vector<std::string_view> update_on_conflict;
  // What the commit of a call on a Db survives.
  Durability durability = Durability::kPowerCut;
};

// Binds one row's values to consecutive parameters of a statement.
class RowBinder {
 public:
  RowBinder(Statement& statement, int first_parameter)
      : statement_(statement), next_(first_parameter) {}

  template <typename T>
  RowBinder& operator()(const T& value) {
    statement_.bind(next_++, value);
    return *this;
  }

 private:
  Statement& statement_;
  int next_;
};

// bind(binder, i) binds row i's values in the order of ProductUpsert::columns.
using BindRow = std::function<void(RowBinder& binder, std::size_t row)>;

// A column that gets one value for every row of a call (a fetch's
// updated_at), set on conflict in addition to update_on_conflict but only
// on rows holding another value: a row that already carries it is then not
// moved in the indexes over that column. The column must be inserted and
// must not also be listed in update_on_conflict.
struct CallStamp {
  std::string_view column;
  std::string_view value;
  std::int32_t wholesaler_id = 0;
  // Row i's wholesaler_product_id.
  std::function<std::string_view(std::size_t row)> product_id;
};

// Writes rows 0..row_count-1 in statements of at most kRowsPerStatement rows,
// all inside one transaction: either every row is written or none. Rows that
// repeat a pair are applied in order, so the later one wins. Column sets that
// break the rules above are refused before anything is written.
Status upsert_products(Db& db, const ProductUpsert& upsert, std::size_t row_count,
                       const BindRow& bind, const CallStamp* stamp = nullptr);

// The same inside the caller's transaction on `conn`, for a caller that
// writes more than one call's rows in one transaction. With on_written, each
// written row's wholesaler_product_id and catalogue id come back from the
// statements themselves, in no particular order.
using OnWritten = std::function<void(std::string_view wholesaler_product_id, std::int32_t id)>;
Status upsert_products(Conn& conn, const ProductUpsert& upsert, std::size_t row_count,
                       const BindRow& bind, const CallStamp* stamp = nullptr,
                       const OnWritten& on_written = {});

}  // namespace kestrova::catalogue
