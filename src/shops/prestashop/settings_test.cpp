#include "shops/prestashop/settings.h"

#include <gtest/gtest.h>

namespace kestrova::shops::prestashop {
namespace {

TEST(SettingsTest, ReadsTheWebserviceAccess) {
  struct Case {
    nlohmann::json settings;
    std::string want;  // address, or the error
  };
  const Case cases[] = {
      {{{"baseUrl", "https://shop.example"}, {"apiKey", "K"}}, "https://shop.example/api"},
      {{{"baseUrl", "https://shop.example/"}, {"apiKey", "K"}}, "https://shop.example/api"},
      {{{"baseUrl", "https://shop.example/x//"}, {"apiKey", "K"}}, "https://shop.example/x//api"},
      {{{"apiKey", "K"}}, "missing or invalid 'baseUrl' in config"},
      {{{"baseUrl", 5}, {"apiKey", "K"}}, "missing or invalid 'baseUrl' in config"},
      {{{"baseUrl", ""}}, "missing or invalid 'baseUrl' in config"},
      {{{"baseUrl", "https://shop.example"}, {"apiKey", ""}},
       "missing or invalid 'apiKey' in config"},
      {{{"baseUrl", "https://shop.example"}, {"apiKey", true}},
       "missing or invalid 'apiKey' in config"},
      {nlohmann::json::array(), "missing or invalid 'baseUrl' in config"},
  };
  for (const auto& c : cases) {
    auto access = read_access(c.settings);
    EXPECT_EQ(access ? access->address : access.error().message(), c.want) << c.settings.dump();
    if (access) {
      EXPECT_EQ(access->key, "K");
    }
  }
}

TEST(SettingsTest, ChunkSizeDropsTheFractionAndFallsBackToTen) {
  struct Case {
    nlohmann::json value;
    std::size_t want;
  };
  const Case cases[] = {
      {nullptr, 10}, {3, 3},   {2.9, 2},  {"25", 10},
      {0, 10},       {-4, 10}, {0.5, 10}, {1e300, 1000000000},
  };
  for (const auto& c : cases) {
    nlohmann::json settings = nlohmann::json::object();
    if (!c.value.is_null()) settings["chunkSize"] = c.value;
    EXPECT_EQ(read_chunk_size(settings), c.want) << c.value.dump();
  }
}

}  // namespace
}  // namespace kestrova::shops::prestashop
