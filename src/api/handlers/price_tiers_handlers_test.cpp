/*
 * Drives the price-tier endpoints through ConfigApi and compares the answers with exact status
 * codes and bodies, then reads the stored row where the answer alone would not prove what was
 * kept. Create and update are sent the same kinds of bad tier list, because both have to refuse
 * what a run could not apply. The largest test generates tier lists, posts them, and hands the
 * stored text of the accepted ones to engine::PriceRules, so that the API and the price engine are
 * held to one reading of a rule. Tests that name tier 1 count on their own first successful create
 * having made it.
 */
#include "api/handlers/price_tiers_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "api/testing/config_api.h"
#include "catalogue/record_ops.h"
#include "engine/price_rules.h"

namespace kestrova::api::handlers {
namespace {

using catalogue::PriceTier;
using testing::Answer;
using testing::ConfigApi;
using testing::error_body;
using testing::without_times;

// The smallest rule these tests treat as complete. A null roundingPrecision counts as present, and
// roundingEnding may be left out because the rounding type is not "ending".
constexpr std::string_view kRule =
    R"({"minPrice":0,"modifierType":"percent","modifierValue":10,"roundingType":"none","roundingPrecision":null})";

// Splices the tiers in as raw text, without quoting or parsing, so that malformed values such as
// 1e999 or a bare object reach the handler exactly as written.
std::string create_body(std::string_view tiers) {
  return R"({"name":"Retail","tiers":)" + std::string(tiers) + "}";
}

// GoogleTest builds a new fixture for each test, so rows made by one test are not seen by another
// and ids start again at 1.
class PriceTiersTest : public ::testing::Test {
 protected:
  ConfigApi api;
};

// Several bodies break two rules at once, and the expected message shows which check comes first.
// {"tiers":[]} lacks a name and has an empty list, and the name is reported. A tier with
// modifierType "x" and no roundingType is reported for the missing field, so presence is checked
// before values. A bad modifierValue at index 0 followed by {} at index 1 reports index 0, so one
// tier is checked completely before the next. An absent list and a null list also get different
// messages.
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
  // None of the refused bodies may have left a row behind.
  EXPECT_EQ(api.get("/api/price-tiers").body, "[]\n");
}

// Separates what is stored from what is answered. The column keeps the sent text byte for byte,
// with its spaces and line break. The answer drops that whitespace and escapes < and >, yet still
// writes 1.50 rather than 1.5, so numbers must not pass through a double on the way out. The
// unknown member "note" survives in both.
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
  // An empty description is stored as NULL, although the answers above show it as "".
  EXPECT_EQ(row.description, std::nullopt);
}

TEST_F(PriceTiersTest, UpdateAppliesTheChecksOfCreate) {
  // An ASSERT, because the updates below are aimed at the tier with id 1 and would prove nothing
  // without it.
  ASSERT_EQ(api.post("/api/price-tiers/create", create_body("[" + std::string(kRule) + "]")).status,
            201);
  // The whole list is kept, timestamps included, so the later comparison also notices a refused
  // update that touched updated_at.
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

  // The tiers are valid here, so the request gets past the checks and fails on the missing row.
  // Update answers that as INTERNAL_ERROR, whereas reading an unknown id answers NOT_FOUND.
  EXPECT_EQ(api.post("/api/price-tiers/9/update", create_body(ending)).body,
            error_body("INTERNAL_ERROR", "record not found"));
  EXPECT_EQ(api.post("/api/price-tiers/1/update", R"({"name":1})").status, 400);
  EXPECT_EQ(api.post("/api/price-tiers/1/update", "{\"name\":\"X\"\xff}").status, 400);
  // The id must be plain digits: 1e3 is not taken for 1000. The body lacks tiers as well, so the
  // expected message also shows that the id is checked before the body.
  EXPECT_EQ(api.post("/api/price-tiers/1e3/update", R"({"name":"X"})").body,
            error_body("VALIDATION_ERROR", "Invalid ID parameter"));
}

TEST_F(PriceTiersTest, NumbersNoPriceCanComeFromAreRefused) {
  // Builds two tiers, the first of which is acceptable, so a refusal has to name index 1. The
  // second already has roundingPrecision 0 before the given member is added. Under the same name
  // the added member repeats the key and the later value counts: 0 then 400 is refused. The
  // modifierValue 1e308 is huge but still finite, and is accepted.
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
  // Create and update run on the same list. The first case is an accepted one and makes tier 1,
  // which the updates of this and the later cases need; moving a refused case to the front would
  // leave them without a row.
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
  // Create reports the same kind of overflow as a list that is not an array, while update above
  // speaks of finite numbers even though its tiers value is an object.
  EXPECT_EQ(api.post("/api/price-tiers/create", create_body("[{\"minPrice\":1e999}]")).body,
            error_body("VALIDATION_ERROR", "Invalid tiers format: must be a JSON array"));
  // Two creates were accepted, with precision 10 and -10, so two rows exist. Tier 1 was created
  // with 10, updated with 10 and then with -10; the refused updates that followed must have left
  // that last text in place.
  EXPECT_EQ(catalogue::list<PriceTier>(api.db()).value().size(), 2u);
  EXPECT_EQ(catalogue::get<PriceTier>(api.db(), 1).value().tiers,
            tiers("roundingPrecision", "-10"));
}

// What the API accepts, a run applies as the API checked it: each field of
// a rule has the value of the member named exactly as the API requires it,
// and the only rules a run passes over (and names in the process log) are
// those whose minPrice or roundingPrecision the API does not type-check.
// Generated lists mix in members under other letter case, repeated
// members and values of every JSON type, as hand-written clients send them.
TEST_F(PriceTiersTest, ARunAppliesTheRulesTheApiAccepted) {
  // The six member names the API reads in a rule, spelled exactly. The generator below starts from
  // these and adds variants.
  const std::vector<std::string> fields = {"minPrice",     "modifierType",      "modifierValue",
                                           "roundingType", "roundingPrecision", "roundingEnding"};
  // JSON texts, not values, so that 2.0 and 1e1 arrive in that spelling. Both are whole numbers
  // and valid precisions, while 2.5 is not whole and 400 is out of range.
  const std::vector<std::string> values = {
      "0",          "10",          "2.5",         "-3",     "2.0",      "1e1",
      "400",        "0.99",        "null",        "true",   "\"10\"",   "[1]",
      "{}",         "\"percent\"", "\"fixed\"",   "\"up\"", "\"down\"", "\"none\"",
      "\"ending\"", "\"\"",        "\"nearest\"", "\"x\""};
  // The fixed seed lets a failing list come back when the same build is run again.
  std::mt19937 random(7);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  const auto other_case = [&](std::string name) {
    for (char& c : name) {
      if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name == "minPrice" ? "MINPRICE" : name;  // never the exact name
  };
  // Mostly values the API accepts for the field, so that many lists pass.
  const auto likely_value = [&](const std::string& field) -> std::string {
    // One draw in three ignores the field and takes any value, which keeps wrong types and
    // out-of-range numbers in the mix.
    if (random() % 3 == 0) return pick(values);
    if (field == "modifierType") return random() % 2 ? "\"percent\"" : "\"fixed\"";
    if (field == "roundingType") return pick({"\"up\"", "\"down\"", "null", "\"ending\""});
    if (field == "roundingEnding") return pick({"0.99", "0", "0.5"});
    return pick({"0", "10", "2.5", "-3", "2.0", "null"});
  };

  // Counts the accepted lists and also serves as the id of the row just stored. That holds because
  // the fixture starts without tiers, refused posts store nothing and no tier is deleted in
  // between.
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    std::string tiers = "[";
    const int rule_count = 1 + static_cast<int>(random() % 3);
    for (int r = 0; r < rule_count; ++r) {
      std::vector<std::string> members;
      for (const std::string& field : fields) {
        // roundingEnding is present about half the time, since a rule needs it only when its
        // rounding type is "ending".
        if (field != "roundingEnding" || random() % 2) {
          members.push_back("\"" + field + "\":" + likely_value(field));
        }
        if (random() % 4 == 0) members.push_back("\"" + other_case(field) + "\":" + pick(values));
        if (random() % 10 == 0) members.push_back("\"" + field + "\":" + likely_value(field));
      }
      // Now and then one member is dropped, so lists with a missing field are tried too. At least
      // five members have been added by this point, so the modulo never divides by zero.
      if (random() % 10 == 0) members.erase(members.begin() + random() % members.size());
      // After the shuffle a variant or a repeated member may stand before or after the exact name,
      // so a reader that simply takes the first or the last match regardless of case would be
      // caught.
      std::shuffle(members.begin(), members.end(), random);
      tiers += (r ? ",{" : "{");
      for (std::size_t m = 0; m < members.size(); ++m) tiers += (m ? "," : "") + members[m];
      tiers += "}";
    }
    tiers += "]";

    // A refused list is skipped without a check, as this test is about the accepted ones.
    if (api.post("/api/price-tiers/create", create_body(tiers)).status != 201) continue;
    ++accepted;
    const auto stored = catalogue::get<PriceTier>(api.db(), accepted);
    ASSERT_TRUE(stored && stored->tiers == tiers) << tiers;
    const auto rules = engine::PriceRules::read(*stored->tiers);
    ASSERT_TRUE(rules && rules->list_fault().empty()) << tiers;
    // The API's own view of each rule: one value per exact name, the last.
    const nlohmann::json checked = nlohmann::json::parse(tiers);
    // Rules that a run passes over must still have an element of their own, otherwise index i
    // would pair different rules below.
    ASSERT_EQ(rules->elements().size(), checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i) {
      const nlohmann::json& want = checked[i];
      const auto& got = rules->elements()[i].rule;
      // Gives an empty text for a rule that was read, so the comparison fails with both texts
      // shown instead of asking a good rule for its error.
      const auto why_ignored = [](const auto& rule) { return rule ? std::string() : rule.error(); };
      // Indexing a const nlohmann object by a missing key is undefined behaviour. It is allowed
      // here because the API refuses a tier without minPrice or roundingPrecision, so both keys
      // exist in an accepted list.
      const nlohmann::json& min_price = want["minPrice"];
      const nlohmann::json& precision = want["roundingPrecision"];
      // The order of these three branches matters when a rule has two faults. With minPrice "10"
      // and roundingPrecision true, the engine is expected to name minPrice.
      if (!min_price.is_null() && !min_price.is_number()) {
        EXPECT_EQ(why_ignored(got), "minPrice must be a number") << tiers;
        continue;
      }
      if (!precision.is_null() && !precision.is_number()) {
        EXPECT_EQ(why_ignored(got), "roundingPrecision must be a number") << tiers;
        continue;
      }
      // A precision of 2.5 truncates to 2 and differs, so the rule is passed over; 2.0 and 1e1
      // equal their truncated values and are applied. The API accepts all three, as they lie
      // between -10 and 10.
      if (precision.is_number() && std::trunc(precision.get<double>()) != precision.get<double>()) {
        EXPECT_EQ(why_ignored(got), "roundingPrecision must be a whole number") << tiers;
        continue;
      }
      ASSERT_TRUE(got) << tiers << ": " << got.error();
      // The API lets null through for minPrice, roundingType and roundingPrecision. The engine
      // must then read 0, an empty text and 0.
      EXPECT_EQ(got->min_price, min_price.is_null() ? 0 : min_price.get<double>()) << tiers;
      EXPECT_EQ(got->modifier_type, want["modifierType"]) << tiers;
      EXPECT_EQ(got->modifier_value, want["modifierValue"].get<double>()) << tiers;
      EXPECT_EQ(got->rounding_type, want["roundingType"].is_null() ? "" : want["roundingType"])
          << tiers;
      EXPECT_EQ(got->rounding_precision, precision.is_null() ? 0 : precision.get<double>())
          << tiers;
      if (got->rounding_type == "ending") {
        // Read only for "ending", the one type for which the API insists on the member; for others
        // the key may be absent.
        EXPECT_EQ(got->rounding_ending, want["roundingEnding"].get<double>()) << tiers;
      }
    }
  }
  EXPECT_GT(accepted, 40);  // enough lists pass for the comparison to mean something
}

TEST_F(PriceTiersTest, ReadAndDelete) {
  ASSERT_EQ(api.post("/api/price-tiers/create", create_body("[" + std::string(kRule) + "]")).status,
            201);
  EXPECT_EQ(api.get("/api/price-tiers/2").body, error_body("NOT_FOUND", "Price tier not found"));

  // An integration refers to a wholesaler and a platform, so both are inserted first and their ids
  // are read from the same objects afterwards.
  catalogue::Wholesaler wholesaler{.name = "W", .type = "subiekt_gt_mssql"};
  catalogue::Platform platform{.name = "P", .type = "prestashop"};
  ASSERT_TRUE(catalogue::insert(api.db(), wholesaler));
  ASSERT_TRUE(catalogue::insert(api.db(), platform));
  catalogue::Integration integration{
      .name = "I", .wholesaler_id = wholesaler.id, .platform_id = platform.id, .price_tier_id = 1};
  ASSERT_TRUE(catalogue::insert(api.db(), integration));
  // While an integration uses the tier, the delete is answered with 500 and the row stays.
  EXPECT_EQ(api.del("/api/price-tiers/1/delete").status, 500);
  EXPECT_TRUE(catalogue::get<PriceTier>(api.db(), 1));

  const std::string deleted = "{\"message\":\"Price tier deleted\"}\n";
  // Deleting a tier that does not exist gets the same answer as a real deletion.
  EXPECT_EQ(api.del("/api/price-tiers/2/delete").body, deleted);
  // With the integration gone nothing refers to tier 1, and the delete refused above now succeeds.
  ASSERT_TRUE(catalogue::remove<catalogue::Integration>(api.db(), integration.id));
  EXPECT_EQ(api.del("/api/price-tiers/1/delete").body, deleted);
  EXPECT_EQ(api.get("/api/price-tiers").body, "[]\n");
}

}  // namespace
}  // namespace kestrova::api::handlers
