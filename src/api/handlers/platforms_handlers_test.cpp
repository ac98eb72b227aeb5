/*
 * Drives the platform endpoints through ConfigApi: what create accepts, how credentials are masked
 * and kept, when the mask is refused, and which updates and deletes fail. Most answers are
 * compared as whole bodies, with times replaced by <time> where they would vary. Since answers
 * hide credentials, tests that care about the real values read the row from the catalogue. Each
 * test has its own fixture, so its first platform has id 1.
 */
#include "api/handlers/platforms_handlers.h"

#include <gtest/gtest.h>

#include "api/testing/config_api.h"
#include "catalogue/record_ops.h"

namespace kestrova::api::handlers {
namespace {

using catalogue::Platform;
using testing::Answer;
using testing::ConfigApi;
using testing::error_body;
using testing::without_times;

class PlatformsTest : public ::testing::Test {
 protected:
  // Reads past the API, so credentials appear here as they are stored and not as the mask.
  Platform stored(std::int32_t id) { return catalogue::get<Platform>(api.db(), id).value(); }

  ConfigApi api;
};

// All cases run against one catalogue, in order. The body without a name gets the message about
// name and type, so that check comes before the one on settings. An unknown field is refused even
// when the settings are complete.
TEST_F(PlatformsTest, CreateChecksIdoSellSettingsOnly) {
  const struct {
    std::string body;
    int status;
    std::string message;  // for refusals
  } cases[] = {
      {R"({"name":"I","type":"ido-sell","config":{"domain":"shop.example"}})", 400,
       "Domain and API token are required for IdoSell type"},
      {R"({"name":"I","type":"ido-sell","config":{"domain":"shop.example","token":""}})", 400,
       "Domain and API token are required for IdoSell type"},
      {R"({"name":"I","type":"ido-sell","config":{"token":"t"}})", 400,
       "Domain and API token are required for IdoSell type"},
      {R"({"name":"I","type":"ido-sell"})", 400,
       "Domain and API token are required for IdoSell type"},
      {R"({"type":"ido-sell"})", 400, "Name and type are required"},
      {R"({"name":"I","type":"ido-sell","config":{"domain":"d","token":"t"},"x":1})", 400,
       R"(json: unknown field \"x\")"},
      {R"({"name":"I","type":"ido-sell","config":{"domain":"d","token":"t"}})", 201, ""},
      {R"({"name":"P","type":"prestashop","config":{"anything":[1,{"b":true}]}})", 201, ""},
      {R"({"name":"P","type":"prestashop"})", 201, ""},  // names need not be unique
  };
  for (const auto& c : cases) {
    Answer answer = api.post("/api/platforms/create", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    if (c.status == 400) {
      EXPECT_EQ(answer.body, error_body("VALIDATION_ERROR", c.message)) << c.body;
    }
  }
  // Three cases answer 201, so exactly three rows show that no refused body was stored.
  EXPECT_EQ(catalogue::list<Platform>(api.db()).value().size(), 3u);
}

// Only filled credentials at the top level of config are masked: the empty password stays "",
// which tells a reader that none is set, and the token inside nested is shown as it is.
TEST_F(PlatformsTest, CredentialsAreMaskedEverywhereAndKeptByTheMask) {
  Answer created = api.post("/api/platforms/create", R"({"name":"I","type":"ido-sell",
      "config":{"domain":"d","token":"tok","apiKey":"key","password":"","nested":{"token":"shown"},"z":1}})");
  ASSERT_EQ(created.status, 201);
  // The one expected record serves for create, read and list, so the three cannot differ in what
  // they mask.
  const std::string record =
      R"({"id":1,"name":"I","type":"ido-sell","config":{"apiKey":"********","domain":"d",)"
      R"("nested":{"token":"shown"},"password":"","token":"********","z":1},)"
      R"("description":"","created_at":"<time>","updated_at":"<time>"})";
  EXPECT_EQ(without_times(created.body), record + "\n");
  EXPECT_EQ(without_times(api.get("/api/platforms/1").body), record + "\n");
  EXPECT_EQ(without_times(api.get("/api/platforms").body), "[" + record + "]\n");

  // Sends the mask for token, a new apiKey and a first password. The config replaces the stored
  // one and is not merged with it, so nested and z, which are left out, disappear.
  Answer updated = api.post("/api/platforms/1/update", R"({"name":"I2","type":"ido-sell",
      "config":{"domain":"d","token":"********","apiKey":"new","password":"pw"},"description":"D"})");
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(
      without_times(updated.body),
      R"({"id":1,"name":"I2","type":"ido-sell",)"
      R"("config":{"apiKey":"********","domain":"d","password":"********","token":"********"},)"
      R"("description":"D","created_at":"<time>","updated_at":"<time>"})"
      "\n");
  Platform row = stored(1);
  // The mask brought back the stored "tok"; had it been taken literally, the row would now hold
  // the asterisks. The answer alone could not show this, as it looks the same in both cases.
  EXPECT_EQ(row.config, R"({"apiKey":"new","domain":"d","password":"pw","token":"tok"})");
  EXPECT_EQ(row.description, "D");
}

// A mask stands for the stored key only while the address members of config stay as they were.
// Otherwise an update could send the stored key to a new host without the caller knowing it.
TEST_F(PlatformsTest, TheMaskDoesNotCarryTheKeyToAnotherAddress) {
  ASSERT_EQ(api.post("/api/platforms/create", R"({"name":"P","type":"prestashop",
      "config":{"baseUrl":"http://shop.example/","apiKey":"shop-key"}})")
                .status,
            201);
  const std::string before = api.get("/api/platforms/1").body;
  // A changed baseUrl, an added domain and a dropped baseUrl each count as a change of address,
  // and the message names the member that differs.
  const struct {
    std::string config;
    std::string message;
  } refused[] = {
      {R"({"baseUrl":"http://elsewhere/","apiKey":"********"})",
       "Credential apiKey must be entered again because baseUrl changed"},
      {R"({"baseUrl":"http://shop.example/","domain":"elsewhere","apiKey":"********"})",
       "Credential apiKey must be entered again because domain changed"},
      {R"({"apiKey":"********"})",
       "Credential apiKey must be entered again because baseUrl changed"},
  };
  for (const auto& c : refused) {
    Answer answer = api.post("/api/platforms/1/update",
                             R"({"name":"P","type":"prestashop","config":)" + c.config + "}");
    EXPECT_EQ(answer.body, error_body("VALIDATION_ERROR", c.message)) << c.config;
  }
  // The answer is compared with its times, so updated_at has to be unchanged too. It shows the key
  // as a mask, hence the second check on the stored config.
  EXPECT_EQ(api.get("/api/platforms/1").body, before);
  EXPECT_EQ(stored(1).config, R"({"apiKey":"shop-key","baseUrl":"http://shop.example/"})");

  // With the key given again the address may change.
  ASSERT_EQ(api.post("/api/platforms/1/update", R"({"name":"P","type":"prestashop",
      "config":{"baseUrl":"http://elsewhere/","apiKey":"other-key"}})")
                .status,
            200);
  EXPECT_EQ(stored(1).config, R"({"apiKey":"other-key","baseUrl":"http://elsewhere/"})");
}

TEST_F(PlatformsTest, UpdateAndDeleteRefusals) {
  ASSERT_EQ(api.post("/api/platforms/create", R"({"name":"P","type":"prestashop"})").status, 201);
  const std::string before = api.get("/api/platforms").body;
  // The body for id 9 has no name and still gets 404, so the row is looked up before the name is
  // checked. Leaving out the type counts as changing it. The id "+0x1" is refused and not read as
  // 1.
  const struct {
    std::string path;
    std::string body;
    int status;
    std::string code;
    std::string message;
  } cases[] = {
      {"/api/platforms/9/update", R"({"type":"prestashop"})", 404, "NOT_FOUND",
       "Platform not found"},
      {"/api/platforms/1/update", R"({"name":"P"})", 400, "VALIDATION_ERROR",
       "Platform type cannot be changed"},
      {"/api/platforms/1/update", R"({"name":"P","type":"ido-sell"})", 400, "VALIDATION_ERROR",
       "Platform type cannot be changed"},
      {"/api/platforms/1/update", R"({"name":true,"type":"prestashop"})", 400, "VALIDATION_ERROR",
       "Field 'name' has wrong type (expected string)"},
      {"/api/platforms/+0x1/update", R"({"type":"prestashop"})", 400, "VALIDATION_ERROR",
       "Invalid ID parameter"},
  };
  for (const auto& c : cases) {
    Answer answer = api.post(c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(answer.body, error_body(c.code, c.message)) << c.path << " " << c.body;
  }
  // The list, times included, must be the same after all the refusals.
  EXPECT_EQ(api.get("/api/platforms").body, before);

  // A platform that an integration uses is refused by the catalogue.
  catalogue::Wholesaler wholesaler{.name = "W", .type = "subiekt_gt_mssql"};
  // The insert fills in wholesaler.id, which the integration below needs; its platform_id of 1 is
  // the platform created at the start of this test.
  ASSERT_TRUE(catalogue::insert(api.db(), wholesaler));
  catalogue::Integration integration{.name = "I", .wholesaler_id = wholesaler.id, .platform_id = 1};
  ASSERT_TRUE(catalogue::insert(api.db(), integration));
  Answer refused = api.del("/api/platforms/1/delete");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, error_body("INTERNAL_ERROR", "FOREIGN KEY constraint failed"));
  // The refused delete must leave the row in place.
  EXPECT_TRUE(catalogue::get<Platform>(api.db(), 1));

  // Once the integration is gone nothing refers to the platform and the delete goes through. The
  // second delete finds no row and gives the same answer, so a client may repeat the call.
  ASSERT_TRUE(catalogue::remove<catalogue::Integration>(api.db(), integration.id));
  const std::string deleted = "{\"message\":\"Platform deleted\"}\n";
  EXPECT_EQ(api.del("/api/platforms/1/delete").body, deleted);
  EXPECT_EQ(api.del("/api/platforms/1/delete").body, deleted);
  EXPECT_EQ(api.get("/api/platforms").body, "[]\n");
}

}  // namespace
}  // namespace kestrova::api::handlers
