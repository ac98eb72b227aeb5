/*
 * Turns a run's changes into CSV text, one function for the start and one per row, and joins them
 * into a pull-style body. Each call of that body appends one piece to the buffer it is given and
 * returns true while more is to come. The cursor and the started flag live in state shared between
 * calls, so a call resumes where the last one ended. The language sets the header, the kind words
 * and the decimal mark together.
 */
#include "api/handlers/run_changes_csv.h"

#include <array>
#include <memory>

#include "api/csv_writer.h"

namespace kestrova::api::handlers {

namespace {

using catalogue::ChangeKind;

// About 100 KiB of CSV per piece.
constexpr std::int64_t kRowsPerPiece = 1000;

// The names stand in the order in which write_changes_csv_row appends its fields, eleven in each
// language. A new column has to go into both headers and the row at the same position. The two
// arrays must also keep equal lengths, because the conditional that picks one needs a single type.
constexpr std::array kPolishHeader{"Id produktu", "Id w sklepie", "Nazwa",      "SKU",
                                   "EAN",         "Zmiana",       "Stara cena", "Nowa cena",
                                   "Stary stan",  "Nowy stan",    "Błąd"};
constexpr std::array kEnglishHeader{"Product id", "Shop product id", "Name",      "SKU",
                                    "EAN",        "Change",          "Old price", "New price",
                                    "Old stock",  "New stock",       "Error"};

const char* kind_text(ChangeKind kind, ReportLanguage language) {
  const bool polish = language == ReportLanguage::kPolish;
  switch (kind) {
    case ChangeKind::kCreated:
      return polish ? "utworzony" : "created";
    case ChangeKind::kPrice:
      return polish ? "cena" : "price";
    case ChangeKind::kStock:
      return polish ? "stan" : "stock";
    case ChangeKind::kPriceStock:
      return polish ? "cena i stan" : "price and stock";
    case ChangeKind::kZeroed:
      return polish ? "wyzerowany" : "zeroed";
    case ChangeKind::kFailed:
      return polish ? "błąd" : "failed";
  }
  // Reached only by a value that is none of the enumerators above.
  return "";
}

// A price of 12.5 reads 12,5 in Polish; fields are split by semicolons, so that comma needs no
// quoting.
char decimal_mark(ReportLanguage language) {
  return language == ReportLanguage::kPolish ? ',' : '.';
}

}  // namespace

std::optional<ReportLanguage> parse_report_language(std::string_view text) {
  if (text == "pl") return ReportLanguage::kPolish;
  if (text == "en") return ReportLanguage::kEnglish;
  return std::nullopt;
}

void write_changes_csv_start(std::string& out, ReportLanguage language) {
  out += kUtf8Bom;
  CsvWriter csv(out);
  for (const char* name : language == ReportLanguage::kPolish ? kPolishHeader : kEnglishHeader) {
    csv.text(name);
  }
  csv.end_row();
}

void write_changes_csv_row(std::string& out, const catalogue::RunChange& change,
                           ReportLanguage language) {
  CsvWriter csv(out, decimal_mark(language));
  csv.number(std::int64_t{change.product_id})
      .text(change.shop_product_id)
      .text(change.name)
      .text(change.sku)
      .text(change.ean)
      .text(kind_text(change.kind, language))
      .number(change.old_price)
      .number(change.new_price)
      .number(change.old_stock)
      .number(change.new_stock)
      .text(change.error)
      .end_row();
}

BodyStream run_changes_csv(catalogue::Db& db, std::int64_t run_id, catalogue::ChangeFilter filter,
                           ReportLanguage language) {
  struct State {
    catalogue::RunChangeCursor cursor;
    bool started = false;
  };
  // Held by pointer so that the const closure can advance the cursor, and copies of the closure
  // carry on with one position instead of starting again.
  auto state = std::make_shared<State>(State{{run_id, std::move(filter)}});
  return [&db, state, language](std::string& out) -> Result<bool> {
    // The start goes out before the first read, so a run with no matching changes still gives a
    // header row.
    if (!state->started) {
      write_changes_csv_start(out, language);
      state->started = true;
    }
    auto batch =
        db.run([&](catalogue::Conn& conn) { return state->cursor.next(conn, kRowsPerPiece); });
    if (!batch) return fail_wrap("failed to read the run's changes", batch.error());
    for (const auto& change : *batch) write_changes_csv_row(out, change, language);
    return !state->cursor.done();
  };
}

}  // namespace kestrova::api::handlers
