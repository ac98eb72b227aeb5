#include "engine/run_claim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/testing/engine_world.h"

namespace kestrova::engine {
namespace {

TEST(RunClaimTest, OneOfManyRacingClaimsWins) {
  constexpr int kClaimers = 16;
  testing::EngineWorld w;
  const auto id = w.add_integration("Job", w.add_wholesaler("Source"), w.add_platform());
  w.sql("UPDATE integrations SET status = 'idle'");

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> go{false};
    std::atomic<int> won{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> claimers;
    for (int i = 0; i < kClaimers; ++i) {
      claimers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        auto claimed = claim_run(w.db(), id);
        if (!claimed)
          ++failed;
        else if (*claimed)
          ++won;
      });
    }
    go = true;
    for (auto& claimer : claimers) claimer.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(w.integration(id).status, "running");
    // The run's end makes the integration claimable again.
    w.sql("UPDATE integrations SET status = 'idle'");
  }
}

TEST(RunClaimTest, StatusesThatRefuseAClaim) {
  struct Case {
    const char* status_sql;
    bool want;
  };
  const Case cases[] = {
      {"'idle'", true}, {"NULL", true}, {"''", true}, {"'running'", false}, {"'stopping'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_sql);
    testing::EngineWorld w;
    const auto id = w.add_integration("Job", w.add_wholesaler("Source"), w.add_platform());
    w.sql(std::string("UPDATE integrations SET status = ") + c.status_sql);
    EXPECT_EQ(claim_run(w.db(), id), c.want);
  }
  testing::EngineWorld w;
  EXPECT_EQ(claim_run(w.db(), 404), false);
}

}  // namespace
}  // namespace kestrova::engine
