#include "api/handlers/connection_check_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "api/testing/config_api.h"

namespace kestrova::api::handlers {
namespace {

using nlohmann::json;
using testing::ConfigApi;
using ::testing::ElementsAre;
using testing::error_body;

// What the checks were asked, by "<kind> <type> <settings>".
class CheckLog {
 public:
  engine::ConnectionCheck check(std::string kind, std::string type) {
    return [this, kind, type](const json& config) {
      std::lock_guard lock(mu_);
      asked_.push_back(kind + " " + type + " " + config.dump());
      return engine::CheckOutcome{.ok = true, .code = "ok", .message = "Fine & well"};
    };
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> asked_;  // guarded by mu_
};

class CheckRoutesTest : public ::testing::Test {
 protected:
  static engine::ConnectionChecks table(CheckLog& log) {
    engine::ConnectionChecks checks;
    checks.add_source("aw_narzedzia_xml", log.check("source", "aw_narzedzia_xml"));
    checks.add_shop("prestashop", log.check("shop", "prestashop"));
    return checks;
  }

  CheckLog log;
  ConfigApi api{table(log)};
};

TEST_F(CheckRoutesTest, AnUnsavedFormIsCheckedWithWhatItHolds) {
  auto answer = api.post("/api/wholesalers/check",
                         R"({"name":"AW","type":"aw_narzedzia_xml","config":{"feedUrl":"u"}})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"code":"ok","message":"Fine \u0026 well","ok":true})"
                         "\n");
  EXPECT_EQ(api.post("/api/platforms/check", R"({"type":"prestashop"})").status, 200);
  EXPECT_THAT(log.asked(),
              ElementsAre(R"(source aw_narzedzia_xml {"feedUrl":"u"})", "shop prestashop {}"));

  const auto unknown = api.post("/api/platforms/check", R"({"type":"woo"})").json();
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["code"], "not_available");
  EXPECT_EQ(api.post("/api/platforms/check", R"({"config":{}})").body,
            error_body("VALIDATION_ERROR", "Type is required"));
  EXPECT_EQ(api.post("/api/platforms/check", R"({"type":"prestashop","extra":1})").status, 400);
  EXPECT_EQ(log.asked().size(), 2u) << "nothing checked after a refused form";
}

TEST_F(CheckRoutesTest, ASavedRowIsCheckedWithItsStoredCredentialsKeptBehindTheMask) {
  auto created = api.post("/api/platforms/create",
                          R"({"name":"PS","type":"prestashop",)"
                          R"("config":{"baseUrl":"https://shop.example","apiKey":"K-1"}})");
  ASSERT_EQ(created.status, 201);
  const std::string id = std::to_string(created.json()["id"].get<int>());

  EXPECT_EQ(api.post("/api/platforms/" + id + "/check", "").status, 200);
  EXPECT_EQ(api.post("/api/platforms/" + id + "/check", R"({"name":"PS"})").status, 200);
  EXPECT_EQ(api.post("/api/platforms/" + id + "/check",
                     R"({"type":"prestashop","config":{"baseUrl":"https://shop.example",)"
                     R"("apiKey":"********","chunkSize":5}})")
                .status,
            200);
  const auto moved = api.post("/api/platforms/" + id + "/check",
                              R"({"type":"prestashop","config":{"baseUrl":"https://other.example",)"
                              R"("apiKey":"********"}})");
  EXPECT_EQ(moved.status, 400) << moved.body;
  EXPECT_THAT(log.asked(),
              ElementsAre(R"(shop prestashop {"apiKey":"K-1","baseUrl":"https://shop.example"})",
                          R"(shop prestashop {"apiKey":"K-1","baseUrl":"https://shop.example"})",
                          R"(shop prestashop {"apiKey":"K-1","baseUrl":"https://shop.example",)"
                          R"("chunkSize":5.0})"));
  EXPECT_EQ(api.post("/api/platforms/99/check", "").body,
            error_body("NOT_FOUND", "Platform not found"));
  EXPECT_EQ(api.post("/api/wholesalers/99/check", "").body,
            error_body("NOT_FOUND", "Wholesaler not found"));
  EXPECT_EQ(api.post("/api/wholesalers/x/check", "").status, 400);
}

}  // namespace
}  // namespace kestrova::api::handlers
