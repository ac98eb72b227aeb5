#pragma once
// Price tiers: rules that turn a supplier's net price into the price sent to
// a shop (a markup in percent or a fixed amount chosen by the price's size,
// then rounding). Stateless.

#include <string_view>

namespace kestrova::engine {

// The price a tier list gives, and whether a matching rule computed no
// finite price (an overflowing modifier, an extreme precision): then `price`
// is the base price, since an infinite or NaN price must never reach a shop.
struct TierPrice {
  double price = 0;
  bool non_finite = false;
};

class PriceCalculator {
 public:
  // Applies the last rule of the JSON array `tiers_json` whose minPrice is at
  // most `base_price`, then rounds to its precision. Returns `base_price`
  // unchanged (unrounded) when no rule matches or the text is not a readable
  // rule array: not JSON, not an array, a field of the wrong type, or a
  // roundingPrecision that is not a whole number in integer range.
  // Keys match regardless of letter case; for duplicate keys the last wins;
  // a null leaves the field as it was.
  // A computed price that is not finite also returns `base_price`.
  static double calculate_price(std::string_view tiers_json, double base_price);

  // The same, telling a non-finite computed price apart so it can be logged.
  static TierPrice calculate(std::string_view tiers_json, double base_price);
};

}  // namespace kestrova::engine
