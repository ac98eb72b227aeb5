#include "api/handlers/subiekt_gt_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/testing/answer.h"
#include "api/testing/test_http_server.h"

namespace kestrova::api::handlers {
namespace {

using testing::Answer;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::error_body;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The route over real HTTP with a recording listing in place of a database.
class WarehouseWorld {
 public:
  explicit WarehouseWorld(std::size_t max_concurrent = kMaxConcurrentListings) {
    Router api;
    register_subiekt_gt_routes(
        api, [this](const SubiektGtWarehousesRequest& request) { return list(request); }, log,
        max_concurrent);
    router_.mount("/api", std::move(api));
    server_.emplace(router_);
  }

  Answer post(const std::string& body) {
    auto result = server_->client()->Post("/api/subiekt-gt/warehouses", body, "application/json");
    if (!result) {
      ADD_FAILURE() << httplib::to_string(result.error());
      return {};
    }
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }

  std::vector<SubiektGtWarehousesRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Holds every listing until release().
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  bool wait_for_requests(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return requests_.size() >= count; });
  }

  // What the following listings answer.
  void set_answer(Result<std::vector<WarehouseItem>> answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }

  std::shared_ptr<common::MemorySink> sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log{{sink}};

 private:
  Result<std::vector<WarehouseItem>> list(const SubiektGtWarehousesRequest& request) {
    std::unique_lock lock(mu_);
    requests_.push_back(request);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    return answer_;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<SubiektGtWarehousesRequest> requests_;                          // guarded by mu_
  bool held_ = false;                                                         // guarded by mu_
  Result<std::vector<WarehouseItem>> answer_ = std::vector<WarehouseItem>{};  // guarded by mu_
  Router router_;
  std::optional<testing::TestHttpServer> server_;
};

TEST(SubiektGtRoutesTest, RefusesBadBodiesBeforeConnecting) {
  WarehouseWorld world;
  const std::string invalid = error_body("invalid_request", "Invalid request body");
  const std::string missing =
      error_body("validation_error", "Missing required fields: server, database, authType");
  const std::string username =
      error_body("validation_error", "Username is required for SQL Server authentication");
  const struct {
    std::string body;
    std::string answer;
  } cases[] = {
      {"", invalid},
      {"{", invalid},
      {"[1]", invalid},
      {R"({"server":"s","database":"d","authType":"windows","port":"1433"})", invalid},
      {R"({"server":"s","database":"d","authType":"windows","port":1433.5})", invalid},
      {R"({"server":1,"database":"d","authType":"windows"})", invalid},
      {"{}", missing},
      {R"({"database":"d","authType":"windows"})", missing},
      {R"({"server":"s","authType":"windows"})", missing},
      {R"({"server":"s","database":"d","authType":""})", missing},
      {R"({"server":"s","database":"d","authType":"sql_server","password":"p"})", username},
      {R"({"server":"s","database":"d","authType":"sql_server","username":""})", username},
  };
  for (const auto& c : cases) {
    const Answer answer = world.post(c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  EXPECT_THAT(world.requests(), IsEmpty());
  EXPECT_THAT(world.sink->messages(), Contains("Error decoding request: EOF"));
}

TEST(SubiektGtRoutesTest, PassesTheDetailsOnAndAnswersTheListInItsOrder) {
  WarehouseWorld world;
  world.set_answer(std::vector<WarehouseItem>{{4, "Biuro"}, {1, "Magazyn <główny>"}});
  Answer answer =
      world.post(R"({"server":"erp","database":"Firma","authType":"sql_server","username":"sa",)"
                 R"("password":"tajne","extra":{"ignored":true}})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(
      answer.body,
      R"({"warehouses":[{"id":4,"name":"Biuro"},{"id":1,"name":"Magazyn \u003cgłówny\u003e"}]})"
      "\n");

  world.set_answer(std::vector<WarehouseItem>{});
  answer = world.post(R"({"server":"erp","port":1533,"database":"Firma","authType":"windows"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{\"warehouses\":[]}\n");

  const auto requests = world.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].server, "erp");
  EXPECT_EQ(requests[0].port, 1433) << "no port is the default port";
  EXPECT_EQ(requests[0].database, "Firma");
  EXPECT_EQ(requests[0].auth_type, "sql_server");
  EXPECT_EQ(requests[0].username, "sa");
  EXPECT_EQ(requests[0].password, "tajne");
  EXPECT_EQ(requests[1].port, 1533);
  EXPECT_EQ(requests[1].auth_type, "windows");
  EXPECT_EQ(requests[1].username, "");

  EXPECT_THAT(
      world.sink->messages(),
      ElementsAre("🔍 GetSubiektGtWarehouses: Fetching warehouses from erp:1433/Firma (auth: "
                  "sql_server)",
                  "🔍 GetSubiektGtWarehouses: Fetching warehouses from erp:1533/Firma (auth: "
                  "windows)"));
}

TEST(SubiektGtRoutesTest, AFailedListingIsAConnectionError) {
  WarehouseWorld world;
  world.set_answer(fail("failed to ping MSSQL database: Login failed for user 'sa'."));
  const Answer answer =
      world.post(R"({"server":"erp","database":"Firma","authType":"sql_server","username":"sa"})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body,
            error_body("connection_error",
                       "Failed to fetch warehouses: failed to ping MSSQL database: Login failed "
                       "for user 'sa'."));
  EXPECT_THAT(world.sink->messages(),
              Contains("❌ Error fetching warehouses: failed to ping MSSQL database: Login failed "
                       "for user 'sa'."));
}

TEST(SubiektGtRoutesTest, ListingsBeyondTheLimitAreAnsweredAtOnce) {
  WarehouseWorld world(1);
  world.hold();
  const std::string body = R"({"server":"erp","database":"Firma","authType":"windows"})";
  auto first = std::async(std::launch::async, [&] { return world.post(body); });
  ASSERT_TRUE(world.wait_for_requests(1));

  const Answer refused = world.post(body);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, error_body("connection_error",
                                     "Failed to fetch warehouses: too many warehouse listings at "
                                     "once"));
  world.release();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(world.post(body).status, 200) << "the slot is free again";
}

}  // namespace
}  // namespace kestrova::api::handlers
