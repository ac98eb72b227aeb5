/*
 * Checks the settings reader through tables of inputs and expected results. Each table covers one
 * function: the base address, the access data, and the sync options with their defaults. The
 * failing input is printed with each mismatch in the loops, since the cases share one line of
 * code.
 */
#include "shops/idosell/settings.h"

#include <gtest/gtest.h>

namespace kestrova::shops::idosell {
namespace {

using nlohmann::json;

// The expected texts show that the domain is not tidied: a trailing slash gives "//api" and blanks
// stay inside the address. Only the scheme prefixes are removed.
TEST(IdoSellSettingsTest, BaseAddressKeepsEverythingButOneScheme) {
  const struct {
    const char* domain;
    const char* base;
  } cases[] = {
      {"shop.iai-shop.com", "https://shop.iai-shop.com/api/admin/v7"},
      {"https://shop.iai-shop.com", "https://shop.iai-shop.com/api/admin/v7"},
      {"http://shop.iai-shop.com", "https://shop.iai-shop.com/api/admin/v7"},
      {"shop.iai-shop.com/", "https://shop.iai-shop.com//api/admin/v7"},
      {"127.0.0.1:8443", "https://127.0.0.1:8443/api/admin/v7"},
      // One of each, in this order: what is left after them stays.
      {"https://http://x", "https://x/api/admin/v7"},
      {"http://https://x", "https://https://x/api/admin/v7"},
      {" shop ", "https:// shop /api/admin/v7"},
  };
  for (const auto& c : cases) EXPECT_EQ(base_address(c.domain), c.base) << c.domain;
}

// The empty object lacks both keys and must name the domain, which fixes the order of the checks.
// An empty text and a value of another type must give the same message as an absent key.
TEST(IdoSellSettingsTest, AccessNeedsDomainThenToken) {
  const struct {
    json settings;
    const char* error;
  } cases[] = {
      {json::object(), "missing or invalid 'domain' in config"},
      {{{"token", "t"}}, "missing or invalid 'domain' in config"},
      {{{"domain", ""}, {"token", "t"}}, "missing or invalid 'domain' in config"},
      {{{"domain", 5}, {"token", "t"}}, "missing or invalid 'domain' in config"},
      {{{"domain", "d"}}, "missing or invalid 'token' in config"},
      {{{"domain", "d"}, {"token", json::array()}}, "missing or invalid 'token' in config"},
  };
  for (const auto& c : cases) {
    auto access = read_access(c.settings);
    // ASSERT rather than EXPECT, because the next line reads the error, which exists only on
    // failure.
    ASSERT_FALSE(access) << c.settings.dump();
    EXPECT_EQ(access.error().message(), c.error);
  }
  // The good case also shows that read_access passes the domain through base_address: the scheme
  // is given here and must not appear twice.
  auto access = read_access({{"domain", "https://d"}, {"token", "t"}});
  ASSERT_TRUE(access);
  EXPECT_EQ(access->base_url, "https://d/api/admin/v7");
  EXPECT_EQ(access->token, "t");
}

// Each row sets at most one key and still compares every listed output, so a key that changed a
// neighbour's value would be noticed.
TEST(IdoSellSettingsTest, SyncSettingsFollowTheTypeRules) {
  const struct {
    json settings;
    std::size_t chunk;
    bool replaced;
    bool add_new;
    std::string visible;
    std::int32_t warehouse;
  } cases[] = {
      {json::object(), 100, false, false, "n", 1},
      {{{"chunkSize", 25.9}}, 25, false, false, "n", 1},
      {{{"chunkSize", "50"}}, 100, false, false, "n", 1},
      {{{"chunkSize", 0}}, 100, true, false, "n", 1},
      {{{"chunkSize", -3}}, 100, true, false, "n", 1},
      {{{"chunkSize", 0.5}}, 100, true, false, "n", 1},
      {{{"addNewProducts", "yes"}}, 100, false, true, "n", 1},
      {{{"addNewProducts", "1"}}, 100, false, true, "n", 1},
      {{{"addNewProducts", "True"}}, 100, false, false, "n", 1},
      {{{"addNewProducts", 1}}, 100, false, false, "n", 1},
      {{{"addNewProducts", true}}, 100, false, true, "n", 1},
      {{{"productVisible", "y"}}, 100, false, false, "y", 1},
      {{{"productVisible", "Y"}}, 100, false, false, "n", 1},
      {{{"productVisible", true}}, 100, false, false, "y", 1},
      {{{"warehouseId", 3.7}}, 100, false, false, "n", 3},
      {{{"warehouseId", "3"}}, 100, false, false, "n", 1},
  };
  for (const auto& c : cases) {
    // The chunk rows tell two kinds of default apart: the text "50" is ignored and leaves replaced
    // false, while 0, -3 and 0.5 are numbers below 1 and set it.
    const SyncSettings s = read_sync_settings(c.settings);
    EXPECT_EQ(s.chunk_size, c.chunk) << c.settings.dump();
    EXPECT_EQ(s.chunk_size_replaced, c.replaced) << c.settings.dump();
    EXPECT_EQ(s.add_new_products, c.add_new) << c.settings.dump();
    // Compares the text made for the shop rather than the bool, which covers the mapping to "y"
    // and "n" as well.
    EXPECT_EQ(s.product_in_visible(), c.visible) << c.settings.dump();
    EXPECT_EQ(s.warehouse_id, c.warehouse) << c.settings.dump();
  }
}

}  // namespace
}  // namespace kestrova::shops::idosell
