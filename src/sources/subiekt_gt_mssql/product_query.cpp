/*
 * Builds the product SELECT and turns each of its rows into a StandardProduct. The two halves are
 * tied together by column position: the enum, the name table and the SELECT list must keep the
 * same order. RowReader adds the column's name to failures, so an error tells which value was at
 * fault. read_product expects rows already moved to a row by next(), and reads it from left to
 * right.
 */
#include "sources/subiekt_gt_mssql/product_query.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace kestrova::sources::subiekt_gt {
namespace {

// Result columns, in query order.
enum Column : int {
  // Starts at 0, as OdbcRows counts columns; an entry's value is also its index in the name table.
  kId,
  kSymbol,
  kName,
  kDescription,
  kVatReference,
  // These four must stay adjacent and in this order, because read_product reaches them as kWeight
  // + i.
  kWeight,
  kHeight,
  kWidth,
  kDepth,
  kMainBarcode,
  kPriceNet,
  kPriceGross,
  kStock,
  kEan,
  kVatRate,
};

constexpr std::string_view kColumnNames[] = {
    "tw_Id",     "tw_Symbol",   "tw_Nazwa",     "tw_Opis",      "tw_IdVatSp",
    "tw_Masa",   "tw_Wysokosc", "tw_Szerokosc", "tw_Glebokosc", "tw_PodstKodKresk",
    "price_net", "price_gross", "stock",        "ean",          "vat_rate",
};

// Beyond this a stock does not fit the 64-bit integer it is cut to.
constexpr double kLargestStock = 9.0e18;

// Keeps the cause's message but not its kind.
Error column_error(Column column, const Error& cause) {
  return Error(fmt::format("column \"{}\": {}", kColumnNames[column], cause.message()));
}

Error null_error(Column column) {
  return Error(fmt::format("column \"{}\": NULL is not allowed", kColumnNames[column]));
}

class RowReader {
 public:
  explicit RowReader(OdbcRows& rows) : rows_(rows) {}

  Result<std::optional<std::int64_t>> integer(Column column) {
    auto value = rows_.integer(column);
    if (!value) return fail(column_error(column, value.error()));
    return value;
  }
  Result<std::optional<double>> real(Column column) {
    auto value = rows_.real(column);
    if (!value) return fail(column_error(column, value.error()));
    return value;
  }
  Result<std::optional<std::string>> text(Column column) {
    auto value = rows_.text(column, kMaxTextBytes);
    if (!value) return fail(column_error(column, value.error()));
    return value;
  }
  // Takes a value already read and turns NULL into an error. A read failure is passed on
  // unchanged, since it already names its column.
  template <typename T>
  Result<T> required(Column column, Result<std::optional<T>> value) {
    if (!value) return fail(value.error());
    if (!value->has_value()) return fail(null_error(column));
    return std::move(**value);
  }

 private:
  OdbcRows& rows_;
};

}  // namespace

// The level becomes part of a column name, which a '?' cannot stand for, while warehouse ids are
// bound. Level 3 with two warehouses gives tc_CenaNetto3 and \"IN (?, ?)\". The count must be at
// least 1, as an empty \"IN ()\" is not valid SQL. Left joins keep products that lack a price,
// stock or barcode, with NULL in those columns.
std::string product_query(int price_level, std::size_t warehouse_count) {
  std::string placeholders;
  for (std::size_t i = 0; i < warehouse_count; ++i) placeholders += i == 0 ? "?" : ", ?";
  // Stock is summed per product before the join, so that several chosen
  // warehouses still give one row per product.
  return fmt::format(
      "SELECT t.tw_Id, t.tw_Symbol, t.tw_Nazwa, t.tw_Opis, t.tw_IdVatSp, t.tw_Masa, "
      "t.tw_Wysokosc, t.tw_Szerokosc, t.tw_Glebokosc, t.tw_PodstKodKresk, "
      "c.tc_CenaNetto{0} AS price_net, c.tc_CenaBrutto{0} AS price_gross, s.stock AS stock, "
      "COALESCE(k.kk_Kod, t.tw_PodstKodKresk) AS ean, v.vat_Stawka AS vat_rate "
      "FROM tw__Towar AS t "
      "LEFT JOIN tw_Cena AS c ON t.tw_Id = c.tc_IdTowar "
      "LEFT JOIN (SELECT st_TowId, SUM(st_Stan) AS stock FROM tw_Stan "
      "WHERE st_MagId IN ({1}) GROUP BY st_TowId) AS s ON t.tw_Id = s.st_TowId "
      "LEFT JOIN tw_KodKreskowy AS k ON t.tw_Id = k.kk_IdTowar AND k.kk_Id = "
      "(SELECT MIN(b.kk_Id) FROM tw_KodKreskowy AS b WHERE b.kk_IdTowar = t.tw_Id) "
      "LEFT JOIN sl_StawkaVAT AS v ON t.tw_IdVatSp = v.vat_Id "
      "WHERE t.tw_Usuniety = 0 "
      "ORDER BY t.tw_Id",
      price_level, placeholders);
}

Result<std::optional<engine::StandardProduct>> read_product(OdbcRows& rows) {
  RowReader row(rows);
  engine::StandardProduct product;
  // Every column is read, so that an unreadable row is refused whatever the
  // price says.
  auto id = row.required(kId, row.integer(kId));
  if (!id) return fail(id.error());
  auto symbol = row.required(kSymbol, row.text(kSymbol));
  if (!symbol) return fail(symbol.error());
  auto name = row.required(kName, row.text(kName));
  if (!name) return fail(name.error());
  auto description = row.text(kDescription);
  if (!description) return fail(description.error());
  auto vat_reference = row.required(kVatReference, row.integer(kVatReference));
  if (!vat_reference) return fail(vat_reference.error());
  // Same order as the enum: i = 0 reads kWeight into weight, i = 3 reads kDepth into depth. NULL
  // becomes 0.
  double* const measures[] = {&product.weight, &product.height, &product.width, &product.depth};
  for (int i = 0; i < 4; ++i) {
    auto measure = row.real(static_cast<Column>(kWeight + i));
    if (!measure) return fail(measure.error());
    *measures[i] = measure->value_or(0);
  }
  auto main_barcode = row.text(kMainBarcode);
  if (!main_barcode) return fail(main_barcode.error());
  auto price_net = row.real(kPriceNet);
  if (!price_net) return fail(price_net.error());
  auto price_gross = row.real(kPriceGross);
  if (!price_gross) return fail(price_gross.error());
  auto stock = row.real(kStock);
  if (!stock) return fail(stock.error());
  auto ean = row.text(kEan);
  if (!ean) return fail(ean.error());
  auto vat_rate = row.real(kVatRate);
  if (!vat_rate) return fail(vat_rate.error());

  // Cuts towards zero: 7.9 becomes 7 and -2.5 becomes -2. No stock row in the chosen warehouses
  // counts as 0.
  const double whole_stock = std::trunc(stock->value_or(0));
  // Written as a negated comparison so that NaN, for which each comparison is false, is refused
  // too. Converting an out-of-range double to an integer would be undefined behaviour.
  if (!(std::abs(whole_stock) <= kLargestStock)) {
    return fail(fmt::format("column \"stock\": {} is out of range", stock->value_or(0)));
  }
  // Comes after all the checks, so a row that is both unpriced and unreadable is an error and not
  // an empty result.
  if (!price_net->has_value()) return std::optional<engine::StandardProduct>();

  // The symbol serves as both identifier and SKU; it must be copied here before the next line
  // moves it away.
  product.wholesaler_product_id = *symbol;
  product.sku = std::move(*symbol);
  product.name = std::move(*name);
  product.description = description->value_or("");
  product.price = **price_net;
  product.price_gross = price_gross->value_or(0);
  product.stock = static_cast<std::int64_t>(whole_stock);
  product.vat_rate = vat_rate->value_or(0);
  product.ean = ean->value_or("");
  return std::optional<engine::StandardProduct>(std::move(product));
}

}  // namespace kestrova::sources::subiekt_gt
