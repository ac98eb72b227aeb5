/*
 * Writes the result of a push back to the catalogue's mapping rows. Both batch calls hand a
 * per-item callback to write_each, which runs the batch in one transaction and gathers the
 * statuses by index. An item that carries a listed row is updated from that row's ids; a link
 * without one is looked up by integration and product first, then updated or inserted.
 */
#include "shops/idosell/mapping_rows.h"

#include <fmt/format.h>

#include "catalogue/mappings.h"

namespace kestrova::shops::idosell {
namespace {

Status update_listed(catalogue::Conn& conn, const catalogue::IntegrationProduct& listed,
                     const std::string& platform_product_id, std::int64_t stock, double price) {
  // Stock comes from the catalogue's 32-bit column, so it fits.
  catalogue::IntegrationProduct row{.id = listed.id,
                                    .integration_id = listed.integration_id,
                                    .product_id = listed.product_id,
                                    .platform_product_id = platform_product_id,
                                    .price = price_text(price),
                                    .quantity = static_cast<std::int32_t>(stock)};
  // A pushed price of 0 leaves the one the row had.
  return catalogue::update_mapping(
      conn, row, row.price ? catalogue::MappingPrice::kWrite : catalogue::MappingPrice::kKeep);
}

// Writes the price even when price_text gives none, so a link price of 0 passes an empty price
// with kWrite, where update_listed would pass kKeep.
Status store_unlisted(catalogue::Conn& conn, const LinkWrite& link) {
  auto found = catalogue::find_mapping(conn, link.integration_id, link.product_id);
  if (!found) return fail(found.error());
  // Starting from the found row carries its id and other columns into the update; a new row starts
  // with just its two keys.
  catalogue::IntegrationProduct row = found->value_or(catalogue::IntegrationProduct{
      .integration_id = link.integration_id, .product_id = link.product_id});
  row.platform_product_id = link.platform_product_id;
  row.quantity = static_cast<std::int32_t>(link.stock);
  row.price = price_text(link.price);
  if (*found) return catalogue::update_mapping(conn, row, catalogue::MappingPrice::kWrite);
  auto inserted = catalogue::insert_mapping(conn, row);
  if (!inserted) return fail(inserted.error());
  return {};
}

// Runs write(conn, i) for each item in one transaction; a row that fails
// keeps its error while the others are kept. A transaction that cannot
// begin or commit fails every row with that error.
template <typename Write>
std::vector<Status> write_each(catalogue::Db& db, std::size_t count, Write&& write) {
  std::vector<Status> statuses(count);
  if (count == 0) return statuses;
  // The callback reports success whatever the rows returned, so one failed row does not stop the
  // commit of the others.
  const Status committed = db.transaction([&](catalogue::Conn& conn) -> Status {
    for (std::size_t i = 0; i < count; ++i) statuses[i] = write(conn, i);
    return {};
  });
  if (!committed) {
    for (auto& status : statuses) status = fail(committed.error());
  }
  return statuses;
}

}  // namespace

std::optional<std::string> price_text(double price) {
  // Written as a negation so that NaN also gives nullopt; price <= 0 would let it through.
  if (!(price > 0)) return std::nullopt;
  return fmt::format("{:.2f}", price);
}

std::vector<Status> update_rows(catalogue::Db& db, const std::vector<RowUpdate>& updates) {
  return write_each(db, updates.size(), [&](catalogue::Conn& conn, std::size_t i) {
    const RowUpdate& update = updates[i];
    return update_listed(conn, *update.row, update.row->platform_product_id, update.stock,
                         update.price);
  });
}

std::vector<Status> store_links(catalogue::Db& db, const std::vector<LinkWrite>& links) {
  return write_each(db, links.size(), [&](catalogue::Conn& conn, std::size_t i) {
    const LinkWrite& link = links[i];
    // The caller's row spares the lookup.
    if (link.listed_row != nullptr) {
      return update_listed(conn, *link.listed_row, link.platform_product_id, link.stock,
                           link.price);
    }
    return store_unlisted(conn, link);
  });
}

}  // namespace kestrova::shops::idosell
