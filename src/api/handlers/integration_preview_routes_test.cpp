#include "api/handlers/integration_preview_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/run_world.h"

namespace kestrova::api::handlers {
namespace {

using ::testing::ElementsAre;
using testing::error_body;
using testing::RunWorld;

class PreviewRoutesTest : public ::testing::Test {
 protected:
  PreviewRoutesTest() {
    id = world.add_integration(world.add_wholesaler("AW"), world.add_platform());
    world.exec("UPDATE integrations SET updated_at = '2021-05-06 07:08:09+00:00'");
  }
  std::string row() {
    auto text = world.db().run([](catalogue::Conn& conn) {
      return conn.query_value<std::string>("SELECT status || '|' || updated_at FROM integrations");
    });
    return text.value_or("?");
  }
  std::string path(std::string_view action) {
    return "/api/integrations/" + std::to_string(id) + "/" + std::string(action);
  }

  RunWorld world;
  std::int32_t id = 0;
};

TEST_F(PreviewRoutesTest, APreviewAnswersThePlanAndLeavesTheIntegrationAsItWas) {
  engine::SyncPreview preview;
  preview.fetched = 400;
  preview.previous_fetched = 1000;
  preview.shrink_guard_percent = 50;
  preview.shrink_guard_stops = true;
  preview.plan.to_create = 1;
  preview.plan.price_changes = 2;
  preview.plan.stock_changes = 3;
  preview.plan.price_and_stock_changes = 4;
  preview.plan.to_zero = 5;
  preview.plan.missing = 6;
  preview.plan.excluded = 7;
  preview.plan.unchanged = 8;
  preview.plan.add_writes("PUT /products/stocks", 2);
  preview.plan.add_writes("POST /products/products");
  preview.plan.add_change({.kind = engine::PlannedChange::Kind::kUpdate,
                           .product_id = 9,
                           .sku = "S<9>",
                           .name = "Młotek",
                           .old_price = 10,
                           .new_price = 12.5,
                           .old_stock = 5,
                           .new_stock = 5});
  preview.plan.add_change({.kind = engine::PlannedChange::Kind::kZero,
                           .product_id = 3,
                           .old_stock = 4,
                           .new_stock = 0});
  {
    std::lock_guard lock(world.options_mu);
    world.preview_answer = preview;
  }
  const std::string before = row();

  auto answer = world.post(path("preview"));

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            R"({"changes":[{"kind":"update","name":"Młotek","new_price":12.5,"new_stock":5,)"
            R"("old_price":10,"old_stock":5,"product_id":9,"sku":"S\u003c9\u003e"},)"
            R"({"kind":"zero","name":"","new_price":null,"new_stock":0,"old_price":null,)"
            R"("old_stock":4,"product_id":3,"sku":""}],"excluded":7,"fetched":400,"missing":6,)"
            R"("previous_fetched":1000,"shrink_guard_percent":50,"shrink_guard_stops_run":true,)"
            R"("to_create":1,"to_update_both":4,"to_update_price":2,"to_update_stock":3,)"
            R"("to_zero":5,"unchanged":8,"write_requests":3,"write_requests_by_kind":)"
            R"({"POST /products/products":1,"PUT /products/stocks":2},"zeroing_held_back":false})"
            "\n");
  {
    std::lock_guard lock(world.options_mu);
    EXPECT_THAT(world.preview_statuses, ElementsAre("running"));
  }
  EXPECT_EQ(row(), before);
  EXPECT_TRUE(world.executed.ids().empty());
}

TEST_F(PreviewRoutesTest, APreviewIsRefusedWhereARunWouldBe) {
  EXPECT_EQ(world.post("/api/integrations/99/preview").body,
            error_body("NOT_FOUND", "Integration not found"));
  EXPECT_EQ(world.post("/api/integrations/x/preview").status, 400);
  world.exec("UPDATE integrations SET status = 'running'");
  auto busy = world.post(path("preview"));
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, error_body("CONFLICT", "Integration is already running"));
  std::lock_guard lock(world.options_mu);
  EXPECT_TRUE(world.preview_statuses.empty());
}

TEST_F(PreviewRoutesTest, APreviewThatFailsSaysWhyAndGivesTheClaimBack) {
  {
    std::lock_guard lock(world.options_mu);
    world.preview_answer = fail("Failed to fetch products from wholesaler: connection refused");
  }
  const std::string before = row();
  auto answer = world.post(path("preview"));
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(
      answer.body,
      error_body("PREVIEW_FAILED", "Failed to fetch products from wholesaler: connection refused"));
  EXPECT_EQ(row(), before);
  EXPECT_EQ(world.post(path("preview")).status, 502) << "the claim was given back";
}

TEST_F(PreviewRoutesTest, OnlyAnExplicitConfirmationTakesARunPastTheShrinkGuard) {
  const struct {
    const char* query;
    bool confirmed;
  } cases[] = {{"", false},
               {"?confirmShrink=true", true},
               {"?confirmShrink=1", true},
               {"?confirmShrink=yes", false},
               {"?confirmShrink=false", false}};
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_EQ(world.post(path("execute") + c.query).status, 202);
    ASSERT_TRUE(world.executed.wait_for_calls(++runs));
    ASSERT_TRUE(world.tasks.wait_idle(std::chrono::seconds(5)));
    std::lock_guard lock(world.options_mu);
    EXPECT_EQ(world.run_options.back().confirm_shrink, c.confirmed);
  }
}

}  // namespace
}  // namespace kestrova::api::handlers
