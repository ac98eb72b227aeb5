/*
 * Decides which products of a run need a push. sort_products looks up each product's mapping row
 * in the index, and differs_from_row compares price and stock, reading the stored price text
 * through leading_price. The groups hold pointers into the products vector, so that vector must
 * outlive them and must not be resized meanwhile.
 */
#include "shops/idosell/planning.h"

#include <charconv>

namespace kestrova::shops::idosell {
namespace {

constexpr std::size_t kProgressEvery = 10000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double leading_price(std::string_view text) {
  // The longest prefix that reads as a plain decimal number: an optional
  // sign, digits, and a fraction.
  std::size_t end = 0;
  if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
  const std::size_t digits_start = end;
  while (end < text.size() && is_digit(text[end])) ++end;
  // Digits on both sides of the point are counted together, so ".5" and "7." are numbers while "."
  // is not.
  std::size_t digits = end - digits_start;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fraction_start = ++end;
    while (end < text.size() && is_digit(text[end])) ++end;
    digits += end - fraction_start;
    if (end == fraction_start && digits == 0) return 0;
  }
  if (digits == 0) return 0;
  // from_chars reads without the process locale and without a copy; it
  // takes no '+'.
  const std::size_t from = text[0] == '+' ? 1 : 0;
  double value = 0;
  // The range stops at the measured prefix, so an exponent is not read: "1e5" gives 1. A number
  // out of range leaves value at 0.
  std::from_chars(text.data() + from, text.data() + end, value);
  return value;
}

RowDifference differs_from_row(const engine::StandardProduct& product,
                               const catalogue::IntegrationProduct& row) {
  // A NULL price counts as 0, so any product price above 0 differs from it.
  const double last_price = row.price ? leading_price(*row.price) : 0;
  return {.price = product.price > 0 && product.price != last_price,
          .stock = static_cast<std::int32_t>(product.stock) != row.quantity.value_or(0)};
}

ProductGroups sort_products(const std::vector<engine::StandardProduct>& products,
                            const MappingIndex& index, std::int32_t integration_id,
                            common::ProcessLog& log) {
  ProductGroups groups;
  const std::size_t total = products.size();
  for (std::size_t i = 0; i < total; ++i) {
    const engine::StandardProduct& product = products[i];
    const catalogue::IntegrationProduct* row = index.find(integration_id, product.db_product_id);
    if (row == nullptr) {
      groups.fresh.push_back(&product);
    } else {
      if (const RowDifference difference = differs_from_row(product, *row);
          difference.price || difference.stock) {
        groups.changed.push_back(&product);
      } else {
        ++groups.skipped;
      }
    }
    // Counts finished products, so a run of 25000 logs at 10000 and 20000 and has no closing line.
    if ((i + 1) % kProgressEvery == 0) {
      log.writef(
          "IdoSellAdapter: Categorization progress - {}/{} products processed (Skipped: {}, "
          "Updated: {}, New: {})",
          i + 1, total, groups.skipped, groups.changed.size(), groups.fresh.size());
    }
  }
  return groups;
}

}  // namespace kestrova::shops::idosell
