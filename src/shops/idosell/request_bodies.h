#pragma once
// The JSON bodies sent to the admin API, written straight to text with the
// one JSON writer: numbers as numbers, ids as text where the shop takes text.
// A body fails to build only when a number cannot be written (NaN or an
// infinity in a price or dimension).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/contracts.h"
#include "engine/standard_product.h"

namespace kestrova::shops::idosell {

// The gross price of every product and size entry: `price_gross` when not
// 0, else `price` × (`vat_rate` / 100 + 1) when the rate is above 0, else
// `price` × 1.23. Not rounded.
double gross_price(const engine::StandardProduct& product);

// One product of an edit batch and the shop id its mapping row names.
struct EditEntry {
  const engine::StandardProduct* product;
  std::string_view platform_product_id;
};

struct StockCorrection {
  std::string platform_product_id;
  std::int32_t stock = 0;
};

struct PriceCorrection {
  std::string platform_product_id;
  double price = 0;
  double vat_rate = 0;
};

// PUT products/products of the update phase.
Result<std::string> edit_body(std::span<const EditEntry> entries, std::int32_t warehouse_id);

// POST products/products of the create phase.
Result<std::string> create_body(std::span<const engine::StandardProduct* const> products,
                                std::int32_t warehouse_id, std::string_view product_in_visible);

// PUT products/stocks: set each product's single size to its stock.
Result<std::string> stock_body(std::span<const StockCorrection> corrections,
                               std::int32_t warehouse_id);

// PUT products/products in "edit" mode with the gross price only.
Result<std::string> price_body(std::span<const PriceCorrection> corrections);

// PUT products/products with EAN, dimensions, weight and manufacturer.
Result<std::string> attributes_body(std::span<const engine::UpdateAttributesProduct> products);

// PUT products/images by address; `entries` gets the number of products
// with at least one address (the others are left out).
Result<std::string> images_body(std::span<const engine::UpdateAttributesProduct> products,
                                std::size_t& entries);

}  // namespace kestrova::shops::idosell
