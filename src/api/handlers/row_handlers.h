#pragma once
// The list, read-one and delete answers that the configuration rows
// (wholesalers, platforms, price tiers) share.

#include <cstdint>
#include <string>
#include <string_view>

#include "api/handlers/handler_support.h"
#include "api/http_types.h"
#include "api/json_response.h"
#include "catalogue/db.h"
#include "catalogue/record_ops.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

// One kind of row as the API shows it.
template <typename Row>
struct RowKind {
  // "Wholesaler", "Price tier": begins the not-found and deleted messages.
  std::string_view noun;
  // Writes the response record of a row.
  void (*write)(common::JsonWriter& out, const Row& row);

  std::string not_found() const { return std::string(noun) + " not found"; }
  std::string deleted() const { return std::string(noun) + " deleted"; }

  Result<std::string> encode(const Row& row) const {
    common::JsonWriter out;
    write(out, row);
    return std::move(out).finish();
  }
};

// 200 with every row in id order; [] when there are none.
template <typename Row>
void answer_row_list(const RowKind<Row>& kind, catalogue::Db& db, Response& response) {
  auto rows = catalogue::list<Row>(db);
  if (!rows) return answer_catalogue_error(response, rows.error());
  common::JsonWriter out;
  out.begin_array();
  for (const Row& row : *rows) kind.write(out, row);
  out.end_array();
  write_json(response, 200, std::move(out).finish());
}

// 200 with the row, 404 "<noun> not found" when there is none.
template <typename Row>
void answer_row(const RowKind<Row>& kind, catalogue::Db& db, std::int32_t id, Response& response) {
  auto row = catalogue::get<Row>(db, id);
  if (!row && row.error().is(ErrorKind::kNotFound)) {
    return write_error_json(response, 404, "NOT_FOUND", kind.not_found());
  }
  if (!row) return answer_catalogue_error(response, row.error());
  write_json(response, 200, kind.encode(*row));
}

// Deletes the row; 200 "<noun> deleted" also when there was none. A row that
// others still refer to is refused by the catalogue (500).
template <typename Row>
void answer_row_delete(const RowKind<Row>& kind, catalogue::Db& db, std::int32_t id,
                       Response& response) {
  if (auto removed = catalogue::remove<Row>(db, id); !removed) {
    return answer_catalogue_error(response, removed.error());
  }
  answer_message(response, kind.deleted());
}

}  // namespace kestrova::api::handlers
