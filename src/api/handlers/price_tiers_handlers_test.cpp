#include "api/handlers/price_tiers_handlers.h"

#include <gtest/gtest.h>

#include "api/testing/config_api.h"
#include "catalogue/record_ops.h"

namespace kestrova::api::handlers {
namespace {

using catalogue::PriceTier;
using testing::Answer;
using testing::ConfigApi;
using testing::error_body;
using testing::without_times;

constexpr std::string_view kRule =
    R"({"minPrice":0,"modifierType":"percent","modifierValue":10,"roundingType":"none","roundingPrecision":null})";

std::string create_body(std::string_view tiers) {
  return R"({"name":"Retail","tiers":)" + std::string(tiers) + "}";
}

class PriceTiersTest : public ::testing::Test {
 protected:
  ConfigApi api;
};

TEST_F(PriceTiersTest, CreateChecksTheRulesInOrder) {
  const std::string rule(kRule);
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"tiers":[]})", "Name is required"},
      {R"({"name":"Retail"})", "Tiers are required"},
      {create_body("{}"), "Invalid tiers format: must be a JSON array"},
      {create_body(R"("[]")"), "Invalid tiers format: must be a JSON array"},
      {create_body("[1]"), "Invalid tiers format: must be a JSON array"},
      {create_body("[[" + rule + "]]"), "Invalid tiers format: must be a JSON array"},
      {create_body("[{\"minPrice\":1e999}]"), "Invalid tiers format: must be a JSON array"},
      {create_body("[]"), "Tiers array cannot be empty"},
      {create_body("null"), "Tiers array cannot be empty"},
      {create_body("[{}]"), "Tier at index 0 missing required field: minPrice"},
      {create_body("[null]"), "Tier at index 0 missing required field: minPrice"},
      {create_body(
           "[" + rule +
           R"(,{"minPrice":1,"modifierType":"x","modifierValue":1,"roundingPrecision":2}])"),
       "Tier at index 1 missing required field: roundingType"},
      // A modifier or rounding a run would pass over, leaving prices unmarked.
      {create_body(
           "[" + rule +
           R"(,{"minPrice":1,"modifierType":"x","modifierValue":1,"roundingType":"up","roundingPrecision":2}])"),
       "Tier at index 1 - modifierType must be one of: percent, fixed"},
      {create_body(
           R"([{"minPrice":0,"modifierType":"Percent","modifierValue":1,"roundingType":"up","roundingPrecision":2}])"),
       "Tier at index 0 - modifierType must be one of: percent, fixed"},
      {create_body(
           R"([{"minPrice":0,"modifierType":"fixed","modifierValue":1,"roundingType":"ceil","roundingPrecision":2}])"),
       "Tier at index 0 - roundingType must be one of: up, down, nearest, none, ending"},
      {create_body(
           R"([{"minPrice":0,"modifierType":"fixed","modifierValue":1,"roundingType":"ending","roundingPrecision":2}])"),
       "Tier at index 0 - roundingEnding must be a number from 0 to 0.99"},
      {create_body(
           R"([{"minPrice":0,"modifierType":"fixed","modifierValue":1,"roundingType":"ending","roundingPrecision":2,"roundingEnding":1}])"),
       "Tier at index 0 - roundingEnding must be a number from 0 to 0.99"},
      {create_body(
           R"([{"minPrice":0,"modifierType":"fixed","modifierValue":1,"roundingType":"ending","roundingPrecision":2,"roundingEnding":"0.99"}])"),
       "Tier at index 0 - roundingEnding must be a number from 0 to 0.99"},
      {create_body(
           R"([{"minPrice":0,"modifierType":"percent","modifierValue":"10","roundingType":"none","roundingPrecision":0}])"),
       "Tier at index 0 - modifierValue must be a number"},
      {create_body(
           R"([{"minPrice":0,"modifierType":"percent","modifierValue":null,"roundingType":"none","roundingPrecision":0}, {}])"),
       "Tier at index 0 - modifierValue must be a number"},
      {R"({"name":"Retail","tiers":[)" + rule + R"(],"currency":"PLN"})",
       R"(json: unknown field \"currency\")"},
      {R"({"name":["Retail"],"tiers":[]})", "Field 'name' has wrong type (expected string)"},
      {R"({"name":"Retail","tiers":[)" + rule, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    Answer answer = api.post("/api/price-tiers/create", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.body, error_body("VALIDATION_ERROR", c.message)) << c.body;
  }
  EXPECT_EQ(api.get("/api/price-tiers").body, "[]\n");
}

TEST_F(PriceTiersTest, TiersAreKeptAsSent) {
  const std::string tiers = R"([ {"minPrice": 0, "modifierType":"percent", "modifierValue": 1.50,
      "roundingType":"none", "roundingPrecision":2, "note":"<extra>"} ])";
  Answer created = api.post("/api/price-tiers/create",
                            R"({"name":"Retail","description":"","tiers":)" + tiers + "}");
  EXPECT_EQ(created.status, 201);
  const std::string record =
      R"({"id":1,"name":"Retail","description":"","tiers":[{"minPrice":0,"modifierType":"percent",)"
      R"("modifierValue":1.50,"roundingType":"none","roundingPrecision":2,"note":"\u003cextra\u003e"}],)"
      R"("created_at":"<time>","updated_at":"<time>"})";
  EXPECT_EQ(without_times(created.body), record + "\n");
  EXPECT_EQ(without_times(api.get("/api/price-tiers/1").body), record + "\n");
  EXPECT_EQ(without_times(api.get("/api/price-tiers").body), "[" + record + "]\n");
  PriceTier row = catalogue::get<PriceTier>(api.db(), 1).value();
  EXPECT_EQ(row.tiers, tiers);
  EXPECT_EQ(row.description, std::nullopt);
}

TEST_F(PriceTiersTest, UpdateAppliesTheChecksOfCreate) {
  ASSERT_EQ(api.post("/api/price-tiers/create", create_body("[" + std::string(kRule) + "]")).status,
            201);
  const std::string before = api.get("/api/price-tiers").body;
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      // An absent tier list once stored NULL: every later run went unmarked.
      {R"({"name":"A"})", "Tiers are required"},
      {R"({"name":"","description":"D","tiers":[)" + std::string(kRule) + "]}", "Name is required"},
      {R"({"name":"N","tiers":"anything"})", "Invalid tiers format: must be a JSON array"},
      {R"({"name":"N","tiers":null})", "Tiers array cannot be empty"},
      {create_body(
           R"([{"minPrice":0,"modifierType":"markup","modifierValue":1,"roundingType":"up","roundingPrecision":0}])"),
       "Tier at index 0 - modifierType must be one of: percent, fixed"},
  };
  for (const auto& c : cases) {
    Answer answer = api.post("/api/price-tiers/1/update", c.body);
    EXPECT_EQ(answer.body, error_body("VALIDATION_ERROR", c.message)) << c.body;
  }
  EXPECT_EQ(api.get("/api/price-tiers").body, before);

  const std::string ending =
      R"([{"minPrice":0,"modifierType":"percent","modifierValue":20,"roundingType":"ending","roundingPrecision":2,"roundingEnding":0.99}])";
  Answer updated = api.post("/api/price-tiers/1/update", create_body(ending));
  EXPECT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(catalogue::get<PriceTier>(api.db(), 1).value().tiers, ending);

  EXPECT_EQ(api.post("/api/price-tiers/9/update", create_body(ending)).body,
            error_body("INTERNAL_ERROR", "record not found"));
  EXPECT_EQ(api.post("/api/price-tiers/1/update", R"({"name":1})").status, 400);
  EXPECT_EQ(api.post("/api/price-tiers/1/update", "{\"name\":\"X\"\xff}").status, 400);
  EXPECT_EQ(api.post("/api/price-tiers/1e3/update", R"({"name":"X"})").body,
            error_body("VALIDATION_ERROR", "Invalid ID parameter"));
}

TEST_F(PriceTiersTest, NumbersNoPriceCanComeFromAreRefused) {
  const auto tiers = [](std::string_view precision_member, std::string_view precision) {
    return R"([{"minPrice":0,"modifierType":"percent","modifierValue":1e308,"roundingType":"up",)"
           R"("roundingPrecision":0},{"minPrice":5,"modifierType":"fixed","modifierValue":1,)"
           R"("roundingType":"up","roundingPrecision":0,")" +
           std::string(precision_member) + R"(":)" + std::string(precision) + "}]";
  };
  const struct {
    std::string tiers;
    std::string message;  // "" when accepted
  } cases[] = {
      {tiers("roundingPrecision", "10"), ""},
      {tiers("roundingPrecision", "-10"), ""},
      {tiers("roundingPrecision", "400"),
       "Tier at index 1 - roundingPrecision must be between -10 and 10"},
      {tiers("roundingPrecision", "-11"),
       "Tier at index 1 - roundingPrecision must be between -10 and 10"},
      {tiers("roundingPrecision", "10.5"),
       "Tier at index 1 - roundingPrecision must be between -10 and 10"},
      // The calculator reads keys regardless of case, and so does the check.
      {tiers("ROUNDINGPRECISION", "400"),
       "Tier at index 1 - ROUNDINGPRECISION must be between -10 and 10"},
  };
  for (const auto& c : cases) {
    Answer created = api.post("/api/price-tiers/create", create_body(c.tiers));
    Answer updated = api.post("/api/price-tiers/1/update", create_body(c.tiers));
    if (c.message.empty()) {
      EXPECT_EQ(created.status, 201) << c.tiers;
      EXPECT_EQ(updated.status, 200) << c.tiers;
      continue;
    }
    EXPECT_EQ(created.body, error_body("VALIDATION_ERROR", c.message)) << c.tiers;
    EXPECT_EQ(updated.body, error_body("VALIDATION_ERROR", c.message)) << c.tiers;
  }
  // A number beyond double range cannot be stored by update either.
  EXPECT_EQ(
      api.post("/api/price-tiers/1/update", R"({"name":"N","tiers":{"minPrice":-1e999}})").body,
      error_body("VALIDATION_ERROR", "Invalid tiers format: numbers must be finite"));
  EXPECT_EQ(api.post("/api/price-tiers/create", create_body("[{\"minPrice\":1e999}]")).body,
            error_body("VALIDATION_ERROR", "Invalid tiers format: must be a JSON array"));
  EXPECT_EQ(catalogue::list<PriceTier>(api.db()).value().size(), 2u);
  EXPECT_EQ(catalogue::get<PriceTier>(api.db(), 1).value().tiers,
            tiers("roundingPrecision", "-10"));
}

TEST_F(PriceTiersTest, ReadAndDelete) {
  ASSERT_EQ(api.post("/api/price-tiers/create", create_body("[" + std::string(kRule) + "]")).status,
            201);
  EXPECT_EQ(api.get("/api/price-tiers/2").body, error_body("NOT_FOUND", "Price tier not found"));

  catalogue::Wholesaler wholesaler{.name = "W", .type = "subiekt_gt_mssql"};
  catalogue::Platform platform{.name = "P", .type = "prestashop"};
  ASSERT_TRUE(catalogue::insert(api.db(), wholesaler));
  ASSERT_TRUE(catalogue::insert(api.db(), platform));
  catalogue::Integration integration{
      .name = "I", .wholesaler_id = wholesaler.id, .platform_id = platform.id, .price_tier_id = 1};
  ASSERT_TRUE(catalogue::insert(api.db(), integration));
  EXPECT_EQ(api.del("/api/price-tiers/1/delete").status, 500);
  EXPECT_TRUE(catalogue::get<PriceTier>(api.db(), 1));

  const std::string deleted = "{\"message\":\"Price tier deleted\"}\n";
  EXPECT_EQ(api.del("/api/price-tiers/2/delete").body, deleted);
  ASSERT_TRUE(catalogue::remove<catalogue::Integration>(api.db(), integration.id));
  EXPECT_EQ(api.del("/api/price-tiers/1/delete").body, deleted);
  EXPECT_EQ(api.get("/api/price-tiers").body, "[]\n");
}

}  // namespace
}  // namespace kestrova::api::handlers
