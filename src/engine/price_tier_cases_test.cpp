// The price tier cases shared with the console's preview: both sides must
// compute every price of the table exactly, so the preview never shows a
// price that a run would not send.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/price_rules.h"

namespace kestrova::engine {
namespace {

const std::filesystem::path kCases =
    std::filesystem::path(__FILE__).parent_path() / "../../testdata/price_tier_cases.json";

TEST(PriceTierCasesTest, CalculatorComputesEverySharedCase) {
  std::ifstream file(kCases);
  ASSERT_TRUE(file) << kCases;
  const nlohmann::json table = nlohmann::json::parse(file);
  ASSERT_FALSE(table.at("cases").empty());
  for (const nlohmann::json& c : table.at("cases")) {
    const std::string name = c.at("name").get<std::string>();
    const auto rules = PriceRules::read(c.at("tiers").dump());
    ASSERT_TRUE(rules) << name;
    EXPECT_EQ(rules->price(c.at("price").get<double>()).price, c.at("expected").get<double>())
        << name;
  }
}

}  // namespace
}  // namespace kestrova::engine
